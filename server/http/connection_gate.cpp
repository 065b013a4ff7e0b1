/*
 * Admits connections against a total and a per-address count, both changed under one mutex. Each
 * admission hands out a Ticket whose destructor gives the place back, so callers never release by
 * hand. The gate must be owned by a shared_ptr, because admit calls shared_from_this.
 */
#include "http/connection_gate.hpp"

namespace moradune::server::http {

ConnectionGate::Ticket::Ticket(std::shared_ptr<ConnectionGate> gate, std::string address, bool counted_per_address)
    : gate_(std::move(gate)), address_(std::move(address)), counted_per_address_(counted_per_address) {}

ConnectionGate::Ticket::~Ticket() { gate_->release(address_, counted_per_address_); }

ConnectionGate::ConnectionGate(ConnectionLimits limits) : limits_(limits) {}

std::shared_ptr<ConnectionGate::Ticket> ConnectionGate::admit(const std::string& address, bool exempt_per_address,
                                                              Refusal& refusal) {
    {
        std::lock_guard lock(mutex_);
        if (open_ >= limits_.total) {
            refusal = Refusal::total;
            return nullptr;
        }
        if (!exempt_per_address) {
            // A first connection from an address creates its count at zero.
            auto& count = per_address_[address];
            if (count >= limits_.per_address) {
                refusal = Refusal::address;
                return nullptr;
            }
            ++count;
        }
        ++open_;
    }
    // The lock is already gone here; a Ticket's destructor takes the same non-recursive mutex.
    refusal = Refusal::none;
    return std::make_shared<Ticket>(shared_from_this(), address, !exempt_per_address);
}

std::size_t ConnectionGate::open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void ConnectionGate::release(const std::string& address, bool counted_per_address) {
    std::lock_guard lock(mutex_);
    --open_;
    if (!counted_per_address) return;
    const auto found = per_address_.find(address);
    // Dropping the entry at zero keeps the map from growing with addresses that have left.
    if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

}  // namespace moradune::server::http
