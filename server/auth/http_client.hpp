#pragma once
// A small blocking HTTP client for talking to sign-in providers: HTTPS with certificate and
// host name checks, or plain HTTP to a loopback address (local stand-ins in tests). Every
// call has a deadline; answers are limited in size; redirects are not followed.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moradune::server::auth {

struct Url {
    std::string scheme;  // "http" or "https"
    std::string host;    // without brackets
    std::string port;
    std::string target;  // path and query, at least "/"
};

std::optional<Url> parse_url(std::string_view text);
// https, or http to 127.0.0.1, localhost or ::1.
bool is_acceptable_provider_url(std::string_view text);

class HttpClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpCall {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::string body;
    std::string content_type;
    std::chrono::milliseconds timeout{10000};
};

struct HttpReply {
    unsigned status = 0;
    std::string body;
    std::string retry_after;  // the Retry-After header, as sent
};

// Throws HttpClientError when the address is not acceptable, the connection fails, the
// deadline passes or the answer is malformed or too large.
// `authorization`, when given, is sent as the Authorization header.
HttpReply http_fetch(const HttpCall& call, std::string_view authorization = {});

}  // namespace moradune::server::auth
