#pragma once
// Which address a request comes from: the TCP peer, or, when that peer is a trusted proxy,
// the client that the proxy names in Forwarded or X-Forwarded-For. Pure.

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::http {

struct Cidr {
    boost::asio::ip::address network;  // with the host bits cleared
    unsigned prefix = 0;
};

// "10.0.0.0/8", "fd00::/8" or one address (a range of one). None for anything else.
std::optional<Cidr> parse_cidr(std::string_view text);
std::string to_string(const Cidr& range);
// IPv4-mapped IPv6 addresses count as their IPv4 form.
bool contains(const Cidr& range, const boost::asio::ip::address& address);

class TrustedProxies {
public:
    TrustedProxies() = default;
    // Ranges in the form parse_cidr takes; the ones it refuses are skipped.
    explicit TrustedProxies(const std::vector<std::string>& ranges);

    bool empty() const { return ranges_.empty(); }
    bool trusts(std::string_view peer) const;

    // The client's address: the peer unless it is trusted, else the last address of the
    // forwarding chain (Forwarded first, then X-Forwarded-For) that is not a trusted proxy.
    // A chain that cannot be read leaves the peer.
    std::string client_of(const std::string& peer, std::optional<std::string_view> forwarded,
                          std::optional<std::string_view> forwarded_for) const;

private:
    bool trusts(const boost::asio::ip::address& address) const;
    std::vector<Cidr> ranges_;
};

}  // namespace moradune::server::http
