/*
 * Fetches one URL by making asynchronous Asio and Beast operations block. http_fetch parses and
 * vets the URL, then resolves the host, connects, does the TLS handshake for https, and hands the
 * stream to exchange, which writes the request and reads the reply. Each call has its own
 * io_context, and a Deadline object runs it step by step, turning a late or failed step into
 * HttpClientError.
 */
#include "auth/http_client.hpp"

#include "http/host_check.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>

namespace moradune::server::auth {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

constexpr std::uint64_t kReplyLimit = 1024 * 1024;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Runs the io_context until `done` or the deadline; an unfinished step is an error.
class Deadline {
public:
    // The end time is fixed here, so the steps share one budget: with 10000 ms, a lookup that
    // takes 4 s leaves 6 s for everything after it.
    Deadline(net::io_context& ioc, std::chrono::milliseconds timeout)
        : ioc_(ioc), until_(std::chrono::steady_clock::now() + timeout) {}

    template <class Start>
    void step(const char* what, Start&& start) {
        bool done = false;
        beast::error_code error;
        // The trailing pack swallows the extra results, such as byte counts, that some operations
        // pass after the error code.
        start([&](beast::error_code result, auto&&...) {
            error = result;
            done = true;
        });
        // The io_context counts as stopped once it runs out of work, as it does after a finished
        // step. Without the restart, the next run would return 0 at once and look like a timeout.
        ioc_.restart();
        while (!done && ioc_.run_one_until(until_) > 0) {
        }
        if (!done) {
            // The pending handler still refers to this frame's locals. It is never invoked,
            // because the throw leaves http_fetch and nothing runs the context again.
            ioc_.stop();
            throw HttpClientError(std::string(what) + ": the provider did not answer in time");
        }
        // A TLS peer that closes without close_notify is common and harmless after the reply.
        if (error && error != ssl::error::stream_truncated) {
            throw HttpClientError(std::string(what) + ": " + error.message());
        }
    }

private:
    net::io_context& ioc_;
    std::chrono::steady_clock::time_point until_;
};

template <class Stream>
HttpReply exchange(Stream& stream, Deadline& deadline, const HttpCall& call, const Url& url,
                   std::string_view authorization) {
    // Methods other than "POST" go out as GET. 11 is Beast's notation for HTTP/1.1.
    bhttp::request<bhttp::string_body> request{call.method == "POST" ? bhttp::verb::post : bhttp::verb::get, url.target,
                                               11};
    // The Host header omits a default port and puts back the brackets that parse_url removed:
    // "::1" with port "8080" gives "[::1]:8080", while "a.example" with https and "443" stays
    // "a.example".
    const bool default_port =
        (url.scheme == "https" && url.port == "443") || (url.scheme == "http" && url.port == "80");
    const auto host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    request.set(bhttp::field::host, default_port ? host : host + ":" + url.port);
    request.set(bhttp::field::user_agent, "moradune-server");
    request.set(bhttp::field::accept, "application/json");
    if (!call.content_type.empty()) request.set(bhttp::field::content_type, call.content_type);
    if (!authorization.empty()) request.set(bhttp::field::authorization, authorization);
    request.body() = call.body;
    // Derives Content-Length from the body, so it has to follow the body assignment.
    request.prepare_payload();
    request.keep_alive(false);

    deadline.step("sending the request", [&](auto handler) { bhttp::async_write(stream, request, handler); });
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // A longer body makes the read fail, which step reports as an error instead of returning a cut
    // reply.
    parser.body_limit(kReplyLimit);
    deadline.step("reading the answer", [&](auto handler) { bhttp::async_read(stream, buffer, parser, handler); });
    const auto& reply = parser.get();
    return {reply.result_int(), reply.body(), std::string(reply[bhttp::field::retry_after])};
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    Url url;
    url.scheme = lower(text.substr(0, scheme_end));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    auto rest = text.substr(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?#");
    auto authority = rest.substr(0, path_start);
    url.target = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    // The slash goes in before the fragment is cut, so a target of "#top" ends as "/" and not as
    // empty text.
    if (url.target.front() != '/') url.target.insert(0, "/");
    if (const auto hash = url.target.find('#'); hash != std::string::npos) url.target.resize(hash);
    if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;
    url.port = url.scheme == "https" ? "443" : "80";
    // An IPv6 literal contains colons itself, so the port is looked for only after the closing
    // bracket.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host = std::string(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || !is_port(after.substr(1))) return std::nullopt;
            url.port = std::string(after.substr(1));
        }
    } else {
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            if (!is_port(authority.substr(colon + 1))) return std::nullopt;
            url.port = std::string(authority.substr(colon + 1));
            authority = authority.substr(0, colon);
        }
        url.host = lower(authority);
    }
    if (url.host.empty() || std::any_of(url.host.begin(), url.host.end(),
                                        [](unsigned char c) { return std::isspace(c) != 0 || std::iscntrl(c) != 0; })) {
        return std::nullopt;
    }
    // A space or line break here would end the request target early and corrupt the request line.
    if (std::any_of(url.target.begin(), url.target.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
        return std::nullopt;
    }
    return url;
}

bool is_acceptable_provider_url(std::string_view text) {
    const auto url = parse_url(text);
    return url && (url->scheme == "https" || http::is_loopback_name(url->host));
}

HttpReply http_fetch(const HttpCall& call, std::string_view authorization) {
    const auto url = parse_url(call.url);
    if (!url || !is_acceptable_provider_url(call.url)) {
        throw HttpClientError("refused to contact a provider address that is neither https nor loopback");
    }
    net::io_context ioc;
    Deadline deadline(ioc, call.timeout);
    tcp::resolver resolver(ioc);
    tcp::resolver::results_type endpoints;
    deadline.step("resolving the provider", [&](auto handler) {
        resolver.async_resolve(url->host, url->port,
                               [&endpoints, handler](beast::error_code error, tcp::resolver::results_type results) {
                                   endpoints = std::move(results);
                                   handler(error);
                               });
    });

    if (url->scheme == "http") {
        beast::tcp_stream stream(ioc);
        deadline.step("connecting", [&](auto handler) { stream.async_connect(endpoints, handler); });
        return exchange(stream, deadline, call, *url, authorization);
    }

    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    // Without peer verification, the handshake would go through even with a certificate that no
    // known authority signed.
    context.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
    // Sends the host name in the handshake, so a server with several sites can choose the matching
    // certificate.
    if (SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str()) != 1) {
        throw HttpClientError("cannot name the provider's host for TLS");
    }
    // A valid chain alone would admit a certificate issued for some other host; this also ties it
    // to the requested name. It must be set before the handshake.
    stream.set_verify_callback(ssl::host_name_verification(url->host));
    deadline.step("connecting",
                  [&](auto handler) { beast::get_lowest_layer(stream).async_connect(endpoints, handler); });
    deadline.step("TLS handshake", [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
    return exchange(stream, deadline, call, *url, authorization);
}

}  // namespace moradune::server::auth
