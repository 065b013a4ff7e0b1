/*
 * Reduces a Host header to a bare lower-case name and sorts it into accepted, malformed or
 * foreign. The syntax check is left to origin_from_host, and the cutting afterwards depends on it.
 */
#include "http/host_check.hpp"

#include "http/config_script.hpp"

#include <algorithm>
#include <cctype>

namespace moradune::server::http {

std::optional<std::string> host_name_of(std::string_view hostHeader) {
    if (!origin_from_host(hostHeader)) return std::nullopt;
    std::string_view host = hostHeader;
    if (host.front() == '[') {
        // "[::1]:8080" becomes "::1"; the check above guarantees the closing bracket.
        host = host.substr(1, host.find(']') - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "example.com." names the same host as "example.com", so the root dot goes before comparing.
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool is_loopback_name(std::string_view hostName) {
    return hostName == "127.0.0.1" || hostName == "localhost" || hostName == "::1";
}

HostVerdict check_host(std::optional<std::string_view> hostHeader, const std::vector<std::string>& publicHosts) {
    if (!hostHeader) return HostVerdict::malformed;
    const auto name = host_name_of(*hostHeader);
    // A header of "." passes the syntax check but leaves an empty name.
    if (!name || name->empty()) return HostVerdict::malformed;
    if (is_loopback_name(*name)) return HostVerdict::accepted;
    // The match is exact, so publicHosts must hold lower-case names without port or final dot.
    return std::find(publicHosts.begin(), publicHosts.end(), *name) != publicHosts.end() ? HostVerdict::accepted
                                                                                         : HostVerdict::foreign;
}

}  // namespace moradune::server::http
