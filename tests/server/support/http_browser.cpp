/*
 * Sends HTTP requests to a service on the loopback address and hands back status, headers and body
 * for a test to check. The GET, form and JSON helpers all end in request, which opens a socket,
 * adds the cookies held so far, reads one answer and updates the cookies from its Set-Cookie
 * lines. Those cookies are what carries a session from one call to the next. The free functions at
 * the end pick a form value, a link or a query value out of an answer, so that a test can build
 * its next request from it.
 */
#include "http_browser.hpp"

#include "auth/encoding.hpp"
#include "storage/ids.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace moradune::testing {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string unescape_html(std::string text) {
    // "&amp;" has to come last. The text "&amp;lt;" then becomes "&lt;" and stays so; with "&amp;"
    // first it would be unescaped a second time, to "<".
    const std::pair<const char*, const char*> escapes[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : escapes) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::string_view(from).size(), to);
        }
    }
    return text;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
    // Names are stored in lower case by request, so lowering the name asked for makes the lookup
    // ignore case.
    const auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

std::vector<std::string> HttpAnswer::all(const std::string& name) const {
    std::vector<std::string> values;
    for (auto [it, end] = headers.equal_range(lower(name)); it != end; ++it) values.push_back(it->second);
    return values;
}

HttpBrowser::HttpBrowser(std::uint16_t port, std::string host)
    : port_(port), host_(host.empty() ? "127.0.0.1:" + std::to_string(port) : std::move(host)) {}

HttpAnswer HttpBrowser::get(const std::string& target, const Headers& headers) {
    return request("GET", target, "", headers);
}

HttpAnswer HttpBrowser::post_form(const std::string& target, const std::map<std::string, std::string>& fields,
                                  const Headers& headers) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        // Names and values are encoded so that an "&" or "=" inside them is not taken for a
        // separator.
        body += server::auth::percent_encode(name) + "=" + server::auth::percent_encode(value);
    }
    auto with_type = headers;
    // Added after the caller's headers. request sets headers in order and a later one replaces an
    // earlier one of the same name, so this type wins.
    with_type.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return request("POST", target, body, with_type);
}

HttpAnswer HttpBrowser::post_json(const std::string& target, const std::string& json, const Headers& headers) {
    auto with_type = headers;
    with_type.emplace_back("Content-Type", "application/json");
    return request("POST", target, json, with_type);
}

HttpAnswer HttpBrowser::request(const std::string& method, const std::string& target, const std::string& body,
                                const Headers& headers) {
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    // Binding needs an open socket, so it is opened by hand here; port 0 lets the system pick the
    // local port. connect then keeps the bound socket, and with it the source address.
    if (!source_.empty()) {
        socket.open(net::ip::tcp::v4());
        socket.bind({net::ip::make_address(source_), 0});
    }
    socket.connect({net::ip::make_address("127.0.0.1"), port_});
    const timeval timeout{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    bhttp::request<bhttp::string_body> out{bhttp::string_to_verb(method), target, 11};
    out.set(bhttp::field::host, host_);
    std::string jar;
    for (const auto& [name, value] : cookies_) jar += (jar.empty() ? "" : "; ") + name + "=" + value;
    if (!jar.empty()) out.set(bhttp::field::cookie, jar);
    // Set after Host and Cookie, so a caller's header of either name replaces the one made here.
    for (const auto& [name, value] : headers) out.set(name, value);
    out.body() = body;
    // Works out Content-Length from the body, so the body has to be in place first.
    out.prepare_payload();
    out.keep_alive(false);
    bhttp::write(socket, out);

    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // An answer with a body over 4 MiB makes the read below throw.
    parser.body_limit(4 * 1024 * 1024);
    bhttp::read(socket, buffer, parser);
    const auto& in = parser.get();

    HttpAnswer answer;
    answer.status = in.result_int();
    answer.body = in.body();
    for (const auto& field : in)
        answer.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
    // For "sid=abc; Path=/", equals is 3 and end is 7, so the name is "sid" and the value is the 7
    // - 3 - 1 = 3 characters "abc". An empty value or Max-Age=0 removes the cookie. Other
    // attributes are not looked at, so a cookie goes out with every later request whatever its
    // path.
    for (const auto& line : answer.all("set-cookie")) {
        const auto equals = line.find('=');
        const auto end = line.find(';');
        const auto name = line.substr(0, equals);
        const auto value = line.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
        if (value.empty() || line.find("Max-Age=0") != std::string::npos) {
            cookies_.erase(name);
        } else {
            cookies_[name] = value;
        }
    }
    return answer;
}

std::optional<std::string> HttpBrowser::cookie(const std::string& name) const {
    const auto found = cookies_.find(name);
    if (found == cookies_.end()) return std::nullopt;
    return found->second;
}

std::string input_value(const std::string& html, const std::string& name) {
    // A plain text search: it finds the input only if value follows name directly, with one space
    // and double quotes. The 7 below is the length of value=" and skips to the first character of
    // the value.
    const auto at = html.find("name=\"" + name + "\" value=\"");
    if (at == std::string::npos) return {};
    const auto begin = html.find("value=\"", at) + 7;
    return unescape_html(html.substr(begin, html.find('"', begin) - begin));
}

std::string link_starting_with(const std::string& html, const std::string& prefix) {
    const auto at = html.find("href=\"" + prefix);
    if (at == std::string::npos) return {};
    // Skips the 6 characters of href=" so that the result starts with the prefix itself. The
    // prefix is compared with the page as written, before its escapes are undone.
    const auto begin = at + 6;
    return unescape_html(html.substr(begin, html.find('"', begin) - begin));
}

std::string query_value(const std::string& url, const std::string& name) {
    const auto fields = server::auth::query_of(url);
    if (!fields) return {};
    const auto found = fields->find(name);
    return found == fields->end() ? std::string() : found->second;
}

std::string new_challenge() { return server::storage::random_token(32); }

}  // namespace moradune::testing
