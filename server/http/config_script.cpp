/*
 * Builds the configuration script for the documents and turns a Host header into the origin that
 * can go into it. The header is checked by shape alone, with no name lookup, before it becomes
 * part of a URL.
 */
#include "http/config_script.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace moradune::server::http {
namespace {

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The narrow character set keeps '/', '@', '?' and spaces out of the URL built from the name.
bool is_name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; });
}

bool is_bracketed_ipv6(std::string_view text) {
    return text.size() > 2 && text.front() == '[' && text.back() == ']' &&
           std::all_of(text.begin() + 1, text.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
}

}  // namespace

std::optional<std::string> origin_from_host(std::string_view hostHeader) {
    if (hostHeader.empty() || hostHeader.size() > 255) return std::nullopt;
    std::string_view host = hostHeader;
    const auto colon = hostHeader.rfind(':');
    const auto bracket = hostHeader.rfind(']');
    // A colon starts a port only when it follows the closing bracket: "[::1]:8080" has one, while
    // the last colon of "[::1]" belongs to the address.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        if (!is_port(hostHeader.substr(colon + 1))) return std::nullopt;
        host = hostHeader.substr(0, colon);
    }
    if (!is_name(host) && !is_bracketed_ipv6(host)) return std::nullopt;
    // The whole header value is used, so a port stays in the origin.
    return "http://" + std::string(hostHeader);
}

std::string config_script(std::string_view origin, std::string_view environment, std::string_view iconBase) {
    const nlohmann::json config{
        {"backendUrl", origin},
        {"authUrl", origin},
        {"iconBase", iconBase},
        {"environment", environment},
    };
    return "window.__MORADUNE_CONFIG__ = " + config.dump() + ";\n";
}

}  // namespace moradune::server::http
