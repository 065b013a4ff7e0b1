#pragma once
// Reading what the service needs from a request: headers, cookies, whether its origin may post.

#include "http/routes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::auth {

std::optional<std::string> header_of(const http::Request& request, http::beast_http::field name);
// The first non-empty value of the cookie `name` in any Cookie header.
std::optional<std::string> cookie_of(const http::Request& request, std::string_view name);

enum class OriginRule {
    own_only,          // the service's own pages
    own_or_documents,  // also the documents' origins (the session API)
};

// Browsers send Origin with every cross-site POST; a client without one is no browser and so
// no cross-site threat. `host` is the request's Host header.
bool origin_allowed(const http::Request& request, const std::string& host, OriginRule rule);

}  // namespace moradune::server::auth
