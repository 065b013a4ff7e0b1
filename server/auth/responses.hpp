#pragma once
// The answers of the authentication service, with the headers every one of them carries.

#include "http/routes.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace moradune::server::auth {

using StringResponse = http::beast_http::response<http::beast_http::string_body>;

// Never cached: every answer here is about one user's session.
StringResponse json_response(const http::Request& request, unsigned status, const nlohmann::json& body);
StringResponse html_response(const http::Request& request, unsigned status, std::string html);
// 303 for an answer to a form, 302 for a plain navigation.
StringResponse redirect(const http::Request& request, unsigned status, const std::string& location);
StringResponse method_not_allowed(const http::Request& request, const char* allowed);

void add_cookie(StringResponse& response, const std::string& set_cookie);

}  // namespace moradune::server::auth
