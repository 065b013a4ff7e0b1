#pragma once
// A blocking HTTP client that keeps cookies like a browser, for driving the sign-in pages and
// the session API of a service on 127.0.0.1. One connection per request; no redirects are
// followed, so tests see each step. For tests only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moradune::testing {

struct HttpAnswer {
    unsigned status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;  // the first, or empty
    std::vector<std::string> all(const std::string& name) const;
};

class HttpBrowser {
public:
    // `host` is what the Host header says; by default the address that is connected to.
    explicit HttpBrowser(std::uint16_t port, std::string host = {});

    using Headers = std::vector<std::pair<std::string, std::string>>;

    HttpAnswer get(const std::string& target, const Headers& headers = {});
    HttpAnswer post_form(const std::string& target, const std::map<std::string, std::string>& fields,
                         const Headers& headers = {});
    HttpAnswer post_json(const std::string& target, const std::string& json, const Headers& headers = {});
    HttpAnswer request(const std::string& method, const std::string& target, const std::string& body,
                       const Headers& headers);

    // The cookie jar: what Set-Cookie put there, minus what it removed.
    std::optional<std::string> cookie(const std::string& name) const;
    void set_cookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
    void forget_cookies() { cookies_.clear(); }
    void forget_cookie(const std::string& name) { cookies_.erase(name); }
    // The loopback address the requests come from (such as "127.0.0.2"), for the service's
    // view of the client's address; by default the system's choice.
    void set_source(std::string address) { source_ = std::move(address); }

    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::string host_;
    std::string source_;
    std::map<std::string, std::string> cookies_;
};

// The value attribute of the first input named `name` in a page, or empty.
std::string input_value(const std::string& html, const std::string& name);
// The first href in a page that starts with `prefix`, with its HTML escapes undone, or empty.
std::string link_starting_with(const std::string& html, const std::string& prefix);
// The query value `name` of a URL, percent-decoded, or empty.
std::string query_value(const std::string& url, const std::string& name);
// A fresh challenge, as the desktop program makes one.
std::string new_challenge();

}  // namespace moradune::testing
