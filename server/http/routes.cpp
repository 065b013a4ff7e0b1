/*
 * Turns a parsed HTTP request into a response, or hands an upgrade request over to live sync. An
 * ordinary request goes through respond, which settles CORS preflights, offers the request to the
 * auth handler and then falls back to the built-in paths, the icons and the static files. Response
 * is a variant over body types, so headers added later are set through std::visit. The methods are
 * const and work from the settings given at construction. The host check, the slow-work test and
 * the upgrade calls are separate entry points, which respond does not call itself.
 */
#include "http/routes.hpp"

#include "http/config_script.hpp"
#include "http/cors.hpp"
#include "http/host_check.hpp"
#include "http/mime.hpp"
#include "http/static_files.hpp"
#include "icons/icon_service.hpp"
#include "log/log.hpp"
#include "syntax/syntax_page.hpp"

namespace moradune::server::http {
namespace {

using beast_http::field;
using beast_http::status;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kSyncPath = "/api/sync";

// Without '?' or '#', find_first_of gives npos and substr keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

template <class Body>
void set_common_headers(beast_http::response<Body>& response, std::string_view contentType) {
    response.set(field::content_type, contentType);
    // Tells browsers to keep to the declared type instead of guessing one from the content.
    response.set("X-Content-Type-Options", "nosniff");
}

// A HEAD answer carries the headers and length of the GET answer and no body.
Response headers_only(const Request& request, status code, std::string_view contentType, std::uint64_t length) {
    beast_http::response<beast_http::empty_body> response{code, request.version()};
    set_common_headers(response, contentType);
    response.content_length(length);
    response.keep_alive(request.keep_alive());
    return response;
}

// Builds the small in-memory answers. HEAD is handled here, so callers pass the full body for
// either method and the length still comes out right.
Response text(const Request& request, status code, std::string body, std::string_view contentType) {
    if (request.method() == beast_http::verb::head) return headers_only(request, code, contentType, body.size());
    beast_http::response<beast_http::string_body> response{code, request.version()};
    set_common_headers(response, contentType);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the assignment above.
    response.prepare_payload();
    response.keep_alive(request.keep_alive());
    return response;
}

Response not_found(const Request& request) { return text(request, status::not_found, "not found\n", kPlainText); }

// The answer to a CORS preflight: the documents' origins may send what the session API takes.
Response preflight(const Request& request, const std::optional<std::string>& allowed) {
    if (!allowed) return text(request, status::forbidden, "origin not allowed\n", kPlainText);
    beast_http::response<beast_http::empty_body> response{status::no_content, request.version()};
    response.set(field::access_control_allow_origin, *allowed);
    response.set(field::access_control_allow_credentials, "true");
    response.set(field::access_control_allow_methods, kCorsAllowedMethods);
    response.set(field::access_control_allow_headers, kCorsAllowedHeaders);
    response.set(field::access_control_max_age, std::to_string(kCorsMaxAgeSeconds));
    // Tells caches that the answer depends on the Origin header.
    response.set(field::vary, "Origin");
    response.keep_alive(request.keep_alive());
    return response;
}

// A page of another site that opens the sync socket from the user's browser. Programs send no
// Origin; the documents' own pages send ours or the desktop's.
bool foreign_origin(const Request& request) {
    const auto origin = request.find(field::origin);
    if (origin == request.end()) return false;
    const auto host = request.find(field::host);
    const auto own = host == request.end() ? std::string() : std::string(host->value());
    const auto value = origin->value();
    // Both schemes count as our own, so a page loaded over https through a proxy that ends TLS
    // still matches. Without a Host header there is nothing to compare, and only the allowed CORS
    // origin passes.
    if (!own.empty() && (value == "http://" + own || value == "https://" + own)) return false;
    return !allowed_cors_origin(value);
}

// Counts header lines, not list items: one line holding "a, b" counts once.
std::size_t count_of(const Request& request, field name) {
    const auto [first, last] = request.equal_range(name);
    return static_cast<std::size_t>(std::distance(first, last));
}

std::string lower_trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Routes::Routes(RouteSettings settings) : settings_(std::move(settings)) {}

// Answers an ordinary request. The CORS headers are added at the end, so they reach the auth
// handler's answers as well as the built-in ones.
Response Routes::respond(const Request& request, const std::string& peer) const {
    const auto origin = request.find(field::origin);
    const auto allowed = origin == request.end() ? std::nullopt : allowed_cors_origin(origin->value());
    // Browsers send preflights without cookies, so they are answered before auth sees them. An
    // OPTIONS request without Origin is no preflight and goes on like any other.
    if (request.method() == beast_http::verb::options && origin != request.end()) return preflight(request, allowed);
    // An empty result means the auth handler does not claim the request, and the plain paths get
    // their turn.
    auto handled = settings_.auth ? settings_.auth(request, client_address(request, peer)) : std::nullopt;
    Response answer = handled ? std::move(*handled) : answer_plain(request);
    if (allowed) {
        std::visit(
            [&](auto& response) {
                response.set(field::access_control_allow_origin, *allowed);
                response.set(field::access_control_allow_credentials, "true");
                response.set(field::vary, "Origin");
            },
            answer);
    }
    return answer;
}

// The first test covers a `takes` that was never set; calling an empty std::function throws.
bool Routes::is_slow(const Request& request) const { return settings_.slow.takes && settings_.slow.takes(request); }

// An empty result means the work was accepted and its answer will come from there; otherwise the
// caller gets the busy answer to send. `work` is moved from in both cases.
std::optional<Response> Routes::post_slow(const Request& request, std::function<void()> work) const {
    if (settings_.slow.post(std::move(work))) return std::nullopt;
    return settings_.slow.busy(request);
}

std::string Routes::client_address(const Request& request, const std::string& peer) const {
    // With no proxies configured the peer is the answer whatever the headers say, so they are not
    // read.
    if (settings_.proxies.empty()) return peer;
    // Header lines of the same name read as one list, in order.
    const auto joined = [&](std::string_view name) -> std::optional<std::string> {
        std::optional<std::string> list;
        const auto [first, last] = request.equal_range(name);
        for (auto line = first; line != last; ++line) {
            list = list ? *list + "," + std::string(line->value()) : std::string(line->value());
        }
        return list;
    };
    const auto forwarded = joined("Forwarded");
    const auto forwarded_for = joined("X-Forwarded-For");
    return settings_.proxies.client_of(peer, forwarded, forwarded_for);
}

// Gives the refusal to send, or nothing when the request may go on. Framing is judged before the
// host name.
std::optional<Response> Routes::refuse_host(const Request& request) const {
    // Which of two hosts or two framings a proxy in front of us went by cannot be known, so
    // such a request is not answered at all.
    const auto framing_fault = [&]() -> std::optional<std::string> {
        if (count_of(request, field::host) > 1) return "more than one Host header";
        const auto encodings = count_of(request, field::transfer_encoding);
        // A Content-Length alone is unambiguous, so the remaining tests apply only when
        // Transfer-Encoding is present.
        if (encodings == 0) return std::nullopt;
        if (count_of(request, field::content_length) != 0) return "both Transfer-Encoding and Content-Length";
        // Case and outer blanks are ignored, so " Chunked" passes, while "gzip, chunked" is
        // refused.
        if (encodings > 1 || lower_trimmed(request[field::transfer_encoding]) != "chunked") {
            return "a Transfer-Encoding other than chunked";
        }
        return std::nullopt;
    }();
    if (framing_fault) {
        auto answer = text(request, status::bad_request, "bad request: " + *framing_fault + "\n", kPlainText);
        // With the framing in doubt, the start of the next request on this connection is in doubt
        // too, so it must not be reused.
        std::visit([](auto& response) { response.keep_alive(false); }, answer);
        return answer;
    }
    const auto host = request.find(field::host);
    // A missing Host header goes in as an empty optional, which check_host calls malformed.
    const auto verdict =
        check_host(host == request.end() ? std::nullopt : std::optional(host->value()), settings_.publicHosts);
    if (verdict == HostVerdict::accepted) return std::nullopt;
    // A well-formed name that is not ours gets 421, a missing or unreadable one 400.
    auto answer = verdict == HostVerdict::foreign
                      ? text(request, status::misdirected_request, "this server does not serve that host\n", kPlainText)
                      : text(request, status::bad_request, "missing or malformed Host header\n", kPlainText);
    std::visit([](auto& response) { response.keep_alive(false); }, answer);
    return answer;
}

// Handles the paths that need no session. The fixed paths are compared first, then the icons, then
// the files, so a static file named like a fixed path is not reached.
Response Routes::answer_plain(const Request& request) const {
    const auto method = request.method();
    if (method != beast_http::verb::get && method != beast_http::verb::head) {
        auto answer = text(request, status::method_not_allowed, "method not allowed\n", kPlainText);
        // HTTP requires a 405 answer to list the methods that are allowed.
        std::visit([](auto& response) { response.set(field::allow, "GET, HEAD"); }, answer);
        return answer;
    }
    const auto path = path_of(request.target());
    if (path == "/healthz") {
        // Without a storageFault callback the storage counts as healthy.
        if (const auto fault = settings_.storageFault ? settings_.storageFault() : std::nullopt) {
            return text(request, status::service_unavailable, "storage unavailable: " + *fault + "\n", kPlainText);
        }
        return text(request, status::ok, "ok", kPlainText);
    }
    if (path == "/syntax") {
        auto answer = text(request, status::ok, syntax::syntax_page(), "text/html; charset=utf-8");
        std::visit(
            [](auto& response) {
                response.set("Content-Security-Policy", syntax::syntax_page_security_policy());
                // "no-cache" lets a cache keep the page but makes it ask again before each use.
                response.set(field::cache_control, "no-cache");
            },
            answer);
        return answer;
    }
    if (path == "/config.js") {
        const auto host = request.find(field::host);
        const auto origin = host == request.end() ? std::nullopt : origin_from_host(host->value());
        if (!origin) return text(request, status::bad_request, "missing or malformed Host header\n", kPlainText);
        // A configured icon base wins; otherwise the icons are expected at this same origin under
        // the service's path.
        const auto icon_base = settings_.iconBase.value_or(*origin + std::string(icons::kIconServicePath));
        auto answer = text(request, status::ok, config_script(*origin, settings_.environment, icon_base),
                           "text/javascript; charset=utf-8");
        // The script contains the origin taken from this request's Host header, so a stored copy
        // could be wrong for another host name.
        std::visit([](auto& response) { response.set(field::cache_control, "no-store"); }, answer);
        return answer;
    }
    if (settings_.icons) {
        // An empty answer means the target is not an icon request, and the static files follow.
        // The whole target goes in, query included.
        if (auto icon = settings_.icons->answer(request.target())) {
            auto answer = text(request, static_cast<status>(icon->status), std::move(icon->body), icon->contentType);
            // A store is packed once per build: its answers do not change while the server runs.
            if (icon->status == 200) {
                // 86400 seconds are one day. Other statuses get no caching header.
                std::visit([](auto& response) { response.set(field::cache_control, "public, max-age=86400"); }, answer);
            }
            return answer;
        }
    }
    return serve_static(request, path);
}

// Returns true once the stream, request and ticket have been moved into the sync handler; the
// caller must not use them afterwards. On false nothing has been moved, and the caller can still
// answer with respond_to_upgrade.
bool Routes::take_over_upgrade(boost::beast::tcp_stream& stream, Request& request, std::shared_ptr<void> ticket) const {
    if (!settings_.sync || path_of(request.target()) != kSyncPath || foreign_origin(request)) return false;
    settings_.sync(std::move(stream), std::move(request), std::move(ticket));
    return true;
}

// Explains a refused upgrade by repeating the tests of take_over_upgrade: a foreign origin gets
// 403, a sync path without a handler 503, and any other path 404. A condition added there needs
// its own answer here.
Response Routes::respond_to_upgrade(const Request& request) const {
    const bool sync = path_of(request.target()) == kSyncPath;
    auto answer = sync && foreign_origin(request)
                      ? text(request, status::forbidden, "this origin may not open live sync\n", kPlainText)
                  : sync ? text(request, status::service_unavailable, "live sync is not served here\n", kPlainText)
                         : not_found(request);
    // The client asked for another protocol; it has nothing more to say over HTTP.
    std::visit([](auto& response) { response.keep_alive(false); }, answer);
    return answer;
}

// Takes only the HTTP version, so it can be used without a complete request. The connection is
// closed after it.
Response Routes::bad_request(unsigned version) {
    beast_http::response<beast_http::string_body> response{status::bad_request, version};
    set_common_headers(response, kPlainText);
    response.body() = "bad request\n";
    response.prepare_payload();
    response.keep_alive(false);
    return response;
}

Response Routes::serve_static(const Request& request, std::string_view path) const {
    if (!settings_.webRoot) return not_found(request);
    const auto file = locate_static_file(*settings_.webRoot, path);
    if (!file) return not_found(request);

    beast_http::file_body::value_type body;
    boost::beast::error_code error;
    // The scan mode hints to the system that the file will be read from start to end.
    body.open(file->c_str(), boost::beast::file_mode::scan, error);
    if (error) {
        // The reason goes to the log alone; the client sees the same 404 as for a file that does
        // not exist.
        log::warn("cannot open " + file->string() + ": " + error.message());
        return not_found(request);
    }
    // Read before the body is moved into the response below; both the HEAD and the GET answer need
    // it.
    const auto size = body.size();
    const auto type = mime_type_for(*file);
    if (request.method() == beast_http::verb::head) return headers_only(request, status::ok, type, size);
    // The first tuple builds the body from the open file, the second the header. The file is
    // streamed when the response is written instead of being loaded here.
    beast_http::response<beast_http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                                         std::make_tuple(status::ok, request.version())};
    set_common_headers(response, type);
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    return response;
}

}  // namespace moradune::server::http
