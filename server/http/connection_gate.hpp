#pragma once
// Counts the open connections, in all and per peer address, and refuses the ones over the
// limits. A connection holds its place as long as it holds its Ticket, whichever session
// (HTTP, then perhaps the sync socket) carries it. Thread-safe.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace moradune::server::http {

struct ConnectionLimits {
    std::size_t total = 0;
    std::size_t per_address = 0;
};

class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
public:
    class Ticket {
    public:
        Ticket(std::shared_ptr<ConnectionGate> gate, std::string address, bool counted_per_address);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        std::shared_ptr<ConnectionGate> gate_;
        std::string address_;
        bool counted_per_address_;
    };

    enum class Refusal { none, total, address };

    explicit ConnectionGate(ConnectionLimits limits);

    // A place for a connection from `address`, or none with the limit it would pass.
    // `exempt_per_address`: a trusted proxy, which carries many clients.
    std::shared_ptr<Ticket> admit(const std::string& address, bool exempt_per_address, Refusal& refusal);

    std::size_t open() const;
    const ConnectionLimits& limits() const { return limits_; }

private:
    void release(const std::string& address, bool counted_per_address);

    const ConnectionLimits limits_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace moradune::server::http
