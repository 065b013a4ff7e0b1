#pragma once

#include "config/options.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace moradune::server {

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

// The backend service: opens and locks the database, listens, and serves on its own
// io_context threads. Used alike by the daemon and the desktop program; never touches GTK.
class Server {
public:
    explicit Server(Options options);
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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moradune::server
