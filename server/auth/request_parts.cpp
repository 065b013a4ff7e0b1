/*
 * Picks single values out of a request and weighs its Origin header against the Host it was sent
 * to.
 */
#include "auth/request_parts.hpp"

#include "auth/cookies.hpp"
#include "http/cors.hpp"

namespace moradune::server::auth {

using http::beast_http::field;

std::optional<std::string> header_of(const http::Request& request, field name) {
    const auto found = request.find(name);
    if (found == request.end()) return std::nullopt;
    return std::string(found->value());
}

std::optional<std::string> cookie_of(const http::Request& request, std::string_view name) {
    for (auto [entry, end] = request.equal_range(field::cookie); entry != end; ++entry) {
        if (auto value = cookie_value(entry->value(), name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

bool origin_allowed(const http::Request& request, const std::string& host, OriginRule rule) {
    const auto origin = header_of(request, field::origin);
    if (!origin) return true;
    if (*origin == "http://" + host || *origin == "https://" + host) return true;
    return rule == OriginRule::own_or_documents && http::allowed_cors_origin(*origin).has_value();
}

}  // namespace moradune::server::auth
