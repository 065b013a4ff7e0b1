/*
 * Builds the string responses of the authentication service. Each builder starts from base, which
 * fills in the status, the shared headers and the body, and then adds what its own kind of answer
 * needs. add_cookie works on a response that is already built.
 */
#include "auth/responses.hpp"

#include "auth/connect_page.hpp"

namespace moradune::server::auth {
namespace {

using http::beast_http::field;

StringResponse base(const http::Request& request, unsigned status, std::string_view type, std::string body) {
    StringResponse response{static_cast<http::beast_http::status>(status), request.version()};
    response.set(field::content_type, type);
    response.set(field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // same-origin, not no-referrer: with no-referrer browsers send "Origin: null" on the page's own form posts.
    response.set("Referrer-Policy", "same-origin");
    response.body() = std::move(body);
    // Derives Content-Length from the body, so it has to come after the body is moved in. The
    // headers that callers set later do not affect the length.
    response.prepare_payload();
    response.keep_alive(request.keep_alive());
    return response;
}

}  // namespace

StringResponse json_response(const http::Request& request, unsigned status, const nlohmann::json& body) {
    return base(request, status, "application/json", body.dump());
}

StringResponse html_response(const http::Request& request, unsigned status, std::string html) {
    auto response = base(request, status, "text/html; charset=utf-8", std::move(html));
    response.set("Content-Security-Policy", page_security_policy());
    response.set("X-Frame-Options", "DENY");
    return response;
}

StringResponse redirect(const http::Request& request, unsigned status, const std::string& location) {
    auto response = base(request, status, "text/plain; charset=utf-8", "");
    response.set(field::location, location);
    return response;
}

StringResponse method_not_allowed(const http::Request& request, const char* allowed) {
    auto response = base(request, 405, "text/plain; charset=utf-8", "method not allowed\n");
    response.set(field::allow, allowed);
    return response;
}

void add_cookie(StringResponse& response, const std::string& set_cookie) {
    // insert adds a further Set-Cookie line, where set would replace the earlier one and leave the
    // response with a single cookie.
    response.insert(field::set_cookie, set_cookie);
}

}  // namespace moradune::server::auth
