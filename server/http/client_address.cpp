/*
 * Works out a request's client address from the TCP peer and the forwarding headers. Header text
 * is split into nodes, each node is parsed into an address, and the resulting chain is read from
 * its nearest end while the hops fall inside the configured ranges. The range test masks an
 * address to the prefix length and compares it with the stored network. IPv4-mapped IPv6 addresses
 * are turned into IPv4 both on parsing and on comparing, so one IPv4 range covers both spellings.
 * Unreadable input gives an empty optional instead of an exception.
 */
#include "http/client_address.hpp"

#include <algorithm>
#include <charconv>

namespace moradune::server::http {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> address_of(std::string_view text) {
    boost::system::error_code error;
    auto address = ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::address(ip::make_address_v4(ip::v4_mapped, address.to_v6()));
    }
    return address;
}

template <std::size_t N>
std::array<unsigned char, N> masked(std::array<unsigned char, N> bytes, unsigned prefix) {
    for (std::size_t i = 0; i < N; ++i) {
        const auto keep = prefix >= (i + 1) * 8 ? 8u : prefix > i * 8 ? prefix - static_cast<unsigned>(i) * 8 : 0u;
        // The shift happens in int and the cast drops the overflow: keep 4 gives 0xFF0, cut to
        // 0xF0.
        bytes[i] &= static_cast<unsigned char>(keep == 0 ? 0 : 0xFF << (8 - keep));
    }
    return bytes;
}

// Rebuilding from bytes also drops an IPv6 scope id, so later comparisons look at the address bits
// alone.
ip::address with_prefix(const ip::address& address, unsigned prefix) {
    if (address.is_v4()) return ip::address_v4(masked(address.to_v4().to_bytes(), prefix));
    return ip::address_v6(masked(address.to_v6().to_bytes(), prefix));
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0; begin <= text.size();) {
        const auto end = std::min(text.find(separator, begin), text.size());
        parts.push_back(trimmed(text.substr(begin, end - begin)));
        begin = end + 1;
    }
    return parts;
}

// A node of either header: "192.0.2.1", "192.0.2.1:4711", "[2001:db8::1]:4711", quoted or not.
std::optional<ip::address> node_address(std::string_view node) {
    if (node.size() >= 2 && node.front() == '"' && node.back() == '"') node = node.substr(1, node.size() - 2);
    if (node.starts_with('[')) {
        const auto close = node.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        return address_of(node.substr(1, close - 1));
    }
    // Exactly one colon means IPv4 with a port. A bare IPv6 address has at least two and must stay
    // whole.
    if (std::count(node.begin(), node.end(), ':') == 1) node = node.substr(0, node.find(':'));
    return address_of(node);
}

// The nodes of the chain in order, client first; none when any of them cannot be read.
std::optional<std::vector<ip::address>> forwarded_chain(std::string_view forwarded) {
    std::vector<ip::address> chain;
    for (const auto element : split(forwarded, ',')) {
        std::optional<ip::address> node;
        for (const auto pair : split(element, ';')) {
            const auto equals = pair.find('=');
            // A parameter without '=' spoils the whole header, as does an empty element between
            // two commas.
            if (equals == std::string_view::npos) return std::nullopt;
            auto name = std::string(trimmed(pair.substr(0, equals)));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "for") node = node_address(trimmed(pair.substr(equals + 1)));
        }
        // An element without a readable "for", such as for=unknown, ends the reading: skipping it
        // would hide a hop from the walk in client_of.
        if (!node) return std::nullopt;
        chain.push_back(*node);
    }
    return chain;
}

std::optional<std::vector<ip::address>> forwarded_for_chain(std::string_view list) {
    std::vector<ip::address> chain;
    for (const auto node : split(list, ',')) {
        const auto address = node_address(node);
        if (!address) return std::nullopt;
        chain.push_back(*address);
    }
    return chain;
}

}  // namespace

std::optional<Cidr> parse_cidr(std::string_view text) {
    const auto slash = text.find('/');
    const auto address = address_of(text.substr(0, slash));
    if (!address) return std::nullopt;
    const unsigned width = address->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const auto digits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // The digits must run to the end of the text, which refuses "8x", "+8" and "8 "; a prefix
        // too large for unsigned comes back as an error.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || prefix > width) {
            return std::nullopt;
        }
    }
    return Cidr{with_prefix(*address, prefix), prefix};
}

std::string to_string(const Cidr& range) { return range.network.to_string() + "/" + std::to_string(range.prefix); }

bool contains(const Cidr& range, const ip::address& address) {
    auto plain = address;
    if (plain.is_v6() && plain.to_v6().is_v4_mapped()) plain = ip::make_address_v4(ip::v4_mapped, plain.to_v6());
    if (plain.is_v4() != range.network.is_v4()) return false;
    // This equality relies on range.network having its host bits cleared, as parse_cidr leaves it;
    // a Cidr filled in by hand with host bits set would match nothing.
    return with_prefix(plain, range.prefix) == range.network;
}

TrustedProxies::TrustedProxies(const std::vector<std::string>& ranges) {
    for (const auto& text : ranges) {
        if (auto range = parse_cidr(text)) ranges_.push_back(*range);
    }
}

bool TrustedProxies::trusts(const ip::address& address) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Cidr& range) { return contains(range, address); });
}

bool TrustedProxies::trusts(std::string_view peer) const {
    const auto address = address_of(peer);
    return address && trusts(*address);
}

std::string TrustedProxies::client_of(const std::string& peer, std::optional<std::string_view> forwarded,
                                      std::optional<std::string_view> forwarded_for) const {
    if (!trusts(peer)) return peer;
    // A Forwarded header that is present decides alone: if it cannot be read, X-Forwarded-For is
    // not tried and the peer is returned.
    const auto chain = forwarded       ? forwarded_chain(*forwarded)
                       : forwarded_for ? forwarded_for_chain(*forwarded_for)
                                       : std::nullopt;
    if (!chain || chain->empty()) return peer;
    // Walk back from the nearest hop; the first one we do not trust is the client as far as
    // anyone we trust can tell. When every hop is trusted, the farthest is the client.
    for (auto hop = chain->rbegin(); hop != chain->rend(); ++hop) {
        if (!trusts(*hop)) return hop->to_string();
    }
    return chain->front().to_string();
}

}  // namespace moradune::server::http
