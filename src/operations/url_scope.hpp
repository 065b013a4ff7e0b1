#pragma once
// Which URLs the documents' HTTP client and external opener may reach.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::shell::http {

// A set of URL prefixes, each with every path below it. A URL is admitted when its scheme,
// host and port equal a prefix's and its path lies under the prefix's path, after the URL
// is normalised (dot segments removed), which is also the form that is sent.
class UrlScope {
public:
    // Prefixes that do not parse (an empty release host, say) admit nothing.
    explicit UrlScope(const std::vector<std::string>& prefixes);
    std::optional<std::string> admit(std::string_view url) const;

private:
    struct Entry {
        std::string scheme;
        std::string host;
        int port;
        std::string path;  // without its trailing "/"
    };
    std::vector<Entry> entries_;
};

// The six prefixes: the authentication service and the backend's HTTP actions (both on
// the backend address here), the release host, and Google's account, Calendar and the
// calendar section of its main web host.
std::vector<std::string> document_http_scope(const std::string& auth_base, const std::string& backend_base,
                                             const std::string& release_base);

// The external opener's scope: any mail, telephone or web address.
bool opener_allows(std::string_view url);

}  // namespace moradune::shell::http
