#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::http {

// "http://" and the Host header's value, or none when the value is not a plain
// host[:port] (a name, an IPv4 address or a bracketed IPv6 address).
std::optional<std::string> origin_from_host(std::string_view hostHeader);

// The script that gives the documents their configuration: backend and authentication
// both at `origin`, the icon service at `iconBase`, and the build environment; values are
// JSON-escaped.
std::string config_script(std::string_view origin, std::string_view environment, std::string_view iconBase);

}  // namespace moradune::server::http
