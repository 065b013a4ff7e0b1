#pragma once

#include <boost/beast/http.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace moradune::server::http {

namespace beast_http = boost::beast::http;

using Request = beast_http::request<beast_http::string_body>;
using Response = std::variant<beast_http::response<beast_http::string_body>,
                              beast_http::response<beast_http::file_body>,
                              beast_http::response<beast_http::empty_body>>;

struct RouteSettings {
    std::optional<std::filesystem::path> webRoot;  // canonical, or none to serve no documents
    std::string environment;                       // "development" or "production"
};

// Answers plain HTTP requests: health, the documents' configuration script and the
// static documents. Safe to call from several threads at once.
class Routes {
public:
    explicit Routes(RouteSettings settings);

    Response respond(const Request& request) const;

    // A request to switch protocols. The sync WebSocket endpoint takes such requests
    // over from the session; until it exists they get a plain refusal.
    Response respond_to_upgrade(const Request& request) const;

    // The answer to a request that could not be parsed; the connection closes after it.
    static Response bad_request(unsigned version);

private:
    Response answer_plain(const Request& request) const;
    Response serve_static(const Request& request, std::string_view path) const;

    RouteSettings settings_;
};

}  // namespace moradune::server::http
