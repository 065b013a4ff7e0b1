#pragma once
// Which Host headers the service answers. A page elsewhere on the web can make a browser
// resolve its own name to 127.0.0.1 (DNS rebinding); such requests still carry that name,
// so only loopback names and the configured public hosts get an answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::http {

// The host part of a Host header, lower case, without port or brackets; none when malformed.
std::optional<std::string> host_name_of(std::string_view hostHeader);

// 127.0.0.1, localhost or ::1 (as given by host_name_of).
bool is_loopback_name(std::string_view hostName);

enum class HostVerdict { accepted, malformed, foreign };

HostVerdict check_host(std::optional<std::string_view> hostHeader, const std::vector<std::string>& publicHosts);

}  // namespace moradune::server::http
