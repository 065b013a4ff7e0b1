/*
 * Downloads a calendar from an outside address under limits on scheme, network, size, time and
 * redirects. fetch_calendar loops over the redirects; each hop is checked by subscription_url,
 * then fetch_once resolves the host, checks its addresses, connects and runs one HTTP exchange.
 * Breaking a rule throws FetchRefused, while trouble with the network or the server throws
 * FetchFailed. The Boost.Asio calls are asynchronous only so that the stream's deadline can end
 * them; step makes each one block.
 */
#include "calendars/published_fetch.hpp"

#include "auth/http_client.hpp"
#include "http/host_check.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>

namespace moradune::server::calendars {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string trimmed(std::string_view text) {
    // Takes unsigned char because std::isspace is undefined for negative values.
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// True when the leading `prefix` bits agree. With prefix 8 the mask is 0xFF000000, so 0x0A010203
// falls into 0x0A000000. Prefix 0 is handled apart because shifting 32 bits by 32 is undefined.
bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (network & mask);
}

// An address is public when it lies in none of these ranges, each given as a network in host byte
// order and its number of leading bits.
bool is_public_v4(const net::ip::address_v4& v4) {
    const auto a = v4.to_uint();
    constexpr struct {
        std::uint32_t network;
        int prefix;
    } kNotPublic[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8}, {0xA9FE0000, 16}, {0xAC100000, 12},
        {0xC0000000, 24}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xE0000000, 4}, {0xF0000000, 4},
    };
    return std::none_of(std::begin(kNotPublic), std::end(kNotPublic),
                        [&](const auto& range) { return in_v4(a, range.network, range.prefix); });
}

// Runs one asynchronous step to its end; the stream's expiry bounds it.
template <class Start>
void step(net::io_context& ioc, const char* what, Start&& start) {
    // Starts as an error, so a run that ends without calling the handler cannot pass for success.
    beast::error_code result = net::error::would_block;
    start([&](beast::error_code error, auto&&...) { result = error; });
    // run() leaves the context stopped once its work is done; without the restart the next step
    // would return at once with nothing done. As run() returns only after the handler is through,
    // the handler may refer to locals.
    ioc.restart();
    ioc.run();
    if (result == beast::error::timeout) throw FetchFailed(std::string(what) + ": the calendar's server took too long");
    if (result == bhttp::error::body_limit) throw FetchFailed("the calendar is larger than the limit");
    // A TLS peer that closes without close_notify is common and harmless after the answer.
    if (result && result != ssl::error::stream_truncated)
        throw FetchFailed(std::string(what) + ": " + result.message());
}

// A header the server did not send is left as an empty string.
struct Answer {
    unsigned status = 0;
    std::string location, etag, last_modified, body;
};

// One request and its answer, over either a plain or a TLS stream that is already connected.
template <class Stream>
Answer exchange(net::io_context& ioc, Stream& stream, const auth::Url& url, const Conditional& conditional,
                const FetchRules& rules) {
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, url.target, 11};
    const bool default_port =
        (url.scheme == "https" && url.port == "443") || (url.scheme == "http" && url.port == "80");
    // An IPv6 host needs its brackets back, and the port is named only when it is not the scheme's
    // own: ::1 with port 8080 gives [::1]:8080.
    const auto host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    request.set(bhttp::field::host, default_port ? host : host + ":" + url.port);
    request.set(bhttp::field::user_agent, "moradune-server (calendar subscription)");
    request.set(bhttp::field::accept, "text/calendar, */*;q=0.5");
    if (conditional.etag) request.set(bhttp::field::if_none_match, *conditional.etag);
    if (conditional.last_modified) request.set(bhttp::field::if_modified_since, *conditional.last_modified);
    // Each connection serves a single exchange, so the server is asked to close it.
    request.keep_alive(false);
    step(ioc, "sending the request", [&](auto handler) { bhttp::async_write(stream, request, handler); });
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Set before anything is read, so that an oversized body stops the read instead of filling
    // memory.
    parser.body_limit(rules.max_bytes);
    // The header is read on its own so that a declared length over the limit ends the fetch before
    // the body is asked for.
    step(ioc, "reading the answer", [&](auto handler) { bhttp::async_read_header(stream, buffer, parser, handler); });
    // The parser's limit holds for chunked bodies only here: a declared length is checked first.
    if (const auto length = parser.content_length(); length && *length > rules.max_bytes)
        throw FetchFailed("the calendar is larger than the limit");
    // An answer without a body, such as a 304, is already complete after its header.
    if (!parser.is_done())
        step(ioc, "reading the calendar", [&](auto handler) { bhttp::async_read(stream, buffer, parser, handler); });
    const auto& reply = parser.get();
    if (reply.body().size() > rules.max_bytes) throw FetchFailed("the calendar is larger than the limit");
    return {reply.result_int(), std::string(reply[bhttp::field::location]), std::string(reply[bhttp::field::etag]),
            std::string(reply[bhttp::field::last_modified]), reply.body()};
}

// Turns the host into endpoints that the rules allow. A single forbidden address refuses the whole
// fetch, even if the others are public. `network.resolve`, when set, takes the place of the
// system's lookup but not of the check.
std::vector<tcp::endpoint> checked_endpoints(net::io_context& ioc, const auth::Url& url, const FetchRules& rules,
                                             const Network& network) {
    std::vector<net::ip::address> addresses;
    if (network.resolve) {
        addresses = network.resolve(url.host);
    } else {
        tcp::resolver resolver(ioc);
        beast::error_code error;
        for (const auto& entry : resolver.resolve(url.host, url.port, error))
            addresses.push_back(entry.endpoint().address());
        if (error) throw FetchFailed("the calendar's host " + url.host + " cannot be found: " + error.message());
    }
    if (addresses.empty()) throw FetchFailed("the calendar's host " + url.host + " cannot be found");
    const auto port = static_cast<unsigned short>(std::stoi(url.port));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& address : addresses) {
        // Every address is checked, and only the checked ones are connected to: a name cannot
        // answer differently between the check and the connection.
        if (!may_connect(address, rules))
            throw FetchRefused("the calendar's address leads into a private network (" + address.to_string() + ")");
        endpoints.emplace_back(address, port);
    }
    return endpoints;
}

// Every hop gets its own context, lookup and connection, but shares the caller's deadline.
Answer fetch_once(const auth::Url& url, const Conditional& conditional, const FetchRules& rules, const Network& network,
                  Clock::time_point deadline) {
    net::io_context ioc;
    const auto endpoints = checked_endpoints(ioc, url, rules, network);
    const auto connect = [&](beast::tcp_stream& lowest) {
        // Set once on the TCP layer as a fixed point in time, so connecting, the TLS handshake,
        // sending and reading all draw on the same allowance.
        lowest.expires_at(deadline);
        // The hook hears of every endpoint that may be tried, before the first attempt, and not
        // which one answered.
        for (const auto& endpoint : endpoints)
            if (network.connecting) network.connecting(endpoint);
        step(ioc, "connecting", [&](auto handler) { lowest.async_connect(endpoints, handler); });
    };
    if (url.scheme == "http") {
        beast::tcp_stream stream(ioc);
        connect(stream);
        return exchange(ioc, stream, url, conditional, rules);
    }
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    // Adds to the system's authorities rather than replacing them.
    if (rules.ca_file) {
        beast::error_code error;
        context.load_verify_file(rules.ca_file->string(), error);
        if (error) throw FetchFailed("the certificate authorities cannot be read: " + error.message());
    }
    context.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
    // The name must be set before the handshake, since servers with several hosts choose their
    // certificate by it.
    if (SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1)
        throw FetchFailed("cannot name the calendar's host for TLS");
    // The certificate is held against the host in the URL, not the address connected to;
    // verify_peer alone would accept a valid certificate of another host.
    stream.set_verify_callback(ssl::host_name_verification(url.host));
    connect(beast::get_lowest_layer(stream));
    step(ioc, "TLS handshake", [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
    return exchange(ioc, stream, url, conditional, rules);
}

// A Location header against the address it came from.
std::string resolve_location(const auth::Url& from, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const auto host = from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host;
    const auto origin = from.scheme + "://" + host + ":" + from.port;
    // Tested before the single slash, which would match it too; such a location names its own host
    // and takes over only the scheme.
    if (location.starts_with("//")) return from.scheme + ":" + location;
    if (location.starts_with("/")) return origin + location;
    // A relative location replaces the last path segment, and slashes in the query do not count:
    // from /a/b.ics?x=/y, c.ics leads to /a/c.ics.
    const auto slash = from.target.rfind('/', from.target.find('?'));
    return origin + from.target.substr(0, slash + 1) + location;
}

}  // namespace

bool is_public_address(const net::ip::address& address) {
    if (address.is_v4()) return is_public_v4(address.to_v4());
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return is_public_v4(net::ip::make_address_v4(net::ip::v4_mapped, v6));
    const auto bytes = v6.to_bytes();
    if (v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_site_local() || v6.is_multicast())
        return false;
    // The mask ignores the lowest bit, so first bytes 0xFC and 0xFD both match.
    return (bytes[0] & 0xFE) != 0xFC;  // unique local fc00::/7
}

bool may_connect(const net::ip::address& address, const FetchRules& rules) {
    if (rules.allow_private || is_public_address(address)) return true;
    // For IPv6, is_loopback() knows only ::1, so a wrapped IPv4 loopback needs its own test.
    const bool mapped_loopback = address.is_v6() && address.to_v6().is_v4_mapped() &&
                                 net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
    return rules.allow_loopback && (address.is_loopback() || mapped_loopback);
}

// Gives the address in the form to fetch, or none if it may not be subscribed to. This judges only
// scheme and name; where the name leads is checked when connecting.
std::optional<std::string> subscription_url(std::string_view typed, const FetchRules& rules) {
    auto text = trimmed(typed);
    std::string lower = text.substr(0, std::min<std::size_t>(text.size(), 9));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("webcal://")) text = "https://" + text.substr(9);
    const auto url = auth::parse_url(text);
    if (!url) return std::nullopt;
    if (url->scheme == "https") return text;
    if ((rules.allow_private || rules.allow_loopback) && http::is_loopback_name(url->host)) return text;
    return std::nullopt;
}

Fetched fetch_calendar(const std::string& address, const Conditional& conditional, const FetchRules& rules,
                       const Network& network) {
    // One deadline for the whole chain, so redirects cannot stretch the timeout.
    const auto deadline = Clock::now() + rules.timeout;
    std::string current = address;
    for (int redirects = 0;; ++redirects) {
        // Repeated for each hop, since a redirect could otherwise lead from https to an address
        // that would be refused if typed.
        if (!subscription_url(current, rules))
            throw FetchRefused(redirects == 0 ? "only https:// calendar addresses can be subscribed to"
                                              : "the calendar's server redirected to an address that is not https://");
        const auto url = auth::parse_url(current);
        if (!url) throw FetchRefused("the calendar's address is malformed");
        const auto answer = fetch_once(*url, conditional, rules, network, deadline);
        // Carries neither body nor validators; the caller has to keep the ones it sent.
        if (answer.status == 304) return {true, {}, std::nullopt, std::nullopt};
        if (answer.status == 200) {
            const auto optional = [](const std::string& value) {
                return value.empty() ? std::nullopt : std::optional(value);
            };
            return {false, answer.body, optional(answer.etag), optional(answer.last_modified)};
        }
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                              answer.status == 307 || answer.status == 308;
        if (!redirect) throw FetchFailed("the calendar's server answered " + std::to_string(answer.status));
        if (answer.location.empty()) throw FetchFailed("the calendar's server redirected without an address");
        // With max_redirects at 5, up to six requests are made, and a redirect in the sixth answer
        // fails.
        if (redirects >= rules.max_redirects) throw FetchFailed("the calendar's server redirected too often");
        current = resolve_location(*url, answer.location);
    }
}

}  // namespace moradune::server::calendars
