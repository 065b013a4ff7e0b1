#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "http/client_address.hpp"

#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace moradune::server::icons {
class IconService;
}

namespace moradune::server::http {

namespace beast_http = boost::beast::http;

using Request = beast_http::request<beast_http::string_body>;
using Response =
    std::variant<beast_http::response<beast_http::string_body>, beast_http::response<beast_http::file_body>,
                 beast_http::response<beast_http::empty_body>>;

// Takes over a connection whose request upgrades to the sync WebSocket, with the connection's
// place among the open ones (held as long as the socket is).
using UpgradeHandler =
    std::function<void(boost::beast::tcp_stream&& stream, Request&& request, std::shared_ptr<void> ticket)>;

// Answers the requests for the paths of another service in the same process (the
// authentication service), given the client's IP address; none for any other path.
using RequestHandler = std::function<std::optional<Response>(const Request& request, const std::string& peer)>;

// Requests that take long on purpose (password checks): answered on a pool of their own.
struct SlowLane {
    std::function<bool(const Request& request)> takes;     // whether the request goes there
    std::function<bool(std::function<void()> work)> post;  // false when the lane is full
    std::function<Response(const Request& request)> busy;  // the answer when it is full
};

struct RouteSettings {
    std::optional<std::filesystem::path> webRoot;  // canonical, or none to serve no documents
    std::string environment;                       // "development" or "production"
    UpgradeHandler sync;                           // the /api/sync endpoint, when served
    std::vector<std::string> publicHosts;          // host names answered besides loopback
    RequestHandler auth;                           // the authentication service, when served
    const icons::IconService* icons = nullptr;     // the emoji pictures under /icons/, when served
    std::optional<std::string> iconBase;           // icon service named to the documents; none: ours
    TrustedProxies proxies;                        // whose forwarding headers name the client
    SlowLane slow;                                 // none: every request is answered in line
    // What is wrong with the storage (its file deleted, replaced, read-only), for /healthz.
    std::function<std::optional<std::string>()> storageFault;
};

// Answers plain HTTP requests: health, the documents' configuration script, the icon
// service and the static documents. Safe to call from several threads at once.
class Routes {
public:
    explicit Routes(RouteSettings settings);

    // `peer`: the connection's own address.
    Response respond(const Request& request, const std::string& peer = {}) const;

    // Whether the request is answered on the slow lane, through post_slow.
    bool is_slow(const Request& request) const;
    // Runs `work` on the slow lane; when it is full, answers the refusal for `request` instead.
    std::optional<Response> post_slow(const Request& request, std::function<void()> work) const;

    // The address the request comes from: the peer, or the client a trusted proxy names.
    std::string client_address(const Request& request, const std::string& peer) const;

    // The answer to a request whose Host is malformed, repeated or names no host of ours (a
    // page that rebinds its own name to this address), or whose body is framed ambiguously
    // (Transfer-Encoding with Content-Length, or other than a single "chunked"); none when
    // the request may be served.
    std::optional<Response> refuse_host(const Request& request) const;

    // Hands the connection to the sync endpoint when the request upgrades to it; false
    // when the request is for anything else (it is then answered by respond_to_upgrade).
    bool take_over_upgrade(boost::beast::tcp_stream& stream, Request& request, std::shared_ptr<void> ticket) const;

    // A request to switch protocols that nothing here takes: a plain refusal.
    Response respond_to_upgrade(const Request& request) const;

    // The answer to a request that could not be parsed; the connection closes after it.
    static Response bad_request(unsigned version);

private:
    Response answer_plain(const Request& request) const;
    Response serve_static(const Request& request, std::string_view path) const;

    RouteSettings settings_;
};

}  // namespace moradune::server::http
