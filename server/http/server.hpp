#pragma once

#include "config/options.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace moradune::server {

namespace functions {
class Registry;
}
namespace sync {
class DatabaseAccess;
}

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What start() does when the configured port is taken.
enum class PortChoice {
    exact,      // fail
    next_free,  // try the following ports, up to kPortAttempts in all
};

inline constexpr int kPortAttempts = 20;

// Additions to the service before it starts, for tests and for programs that embed it.
struct ServerExtensions {
    // Registers further functions beside the catalogue's own.
    std::function<void(functions::Registry&)> functions;
    // The authentication service's clock (epoch ms); none: the system's.
    std::function<std::int64_t()> auth_clock;
};

// The backend service: opens and locks the database, listens, and serves on its own
// io_context threads. Used alike by the daemon and the desktop program; never touches GTK.
class Server {
public:
    explicit Server(Options options, ServerExtensions extensions = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the data, binds and starts serving; returns the bound port. Throws ServerError
    // (web root, address) or storage::StorageError (database in use, migration failed).
    // Applies the options' log level to the process-wide log.
    std::uint16_t start(PortChoice ports = PortChoice::exact);

    // Stops serving, joins the threads, releases the data. Idempotent.
    void stop();

    std::uint16_t port() const noexcept;  // 0 while stopped
    std::string url() const;              // "http://127.0.0.1:47100"; empty while stopped
    const Options& options() const noexcept;

    // The running service's database, behind its lock. Throws ServerError while stopped.
    sync::DatabaseAccess& data() const;
    // The whole function catalogue it serves. Throws ServerError while stopped.
    const functions::Registry& functions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moradune::server
