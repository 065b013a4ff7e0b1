/*
 * Decides which URLs may be requested or opened. The constructor reduces each prefix to a
 * lower-case scheme and host, a port and a path; admit breaks a URL down the same way, compares it
 * with the entries in turn and returns the text to send. opener_allows does not use the entries
 * and looks only at scheme and host.
 */
#include "operations/url_scope.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace moradune::shell::http {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// The copy supplies the terminating zero that a string_view may lack. Percent escapes stay as
// written, so has_encoded_separator can still see them. Text that does not parse gives null.
UriPtr parse(std::string_view text) {
    const std::string copy(text);
    return UriPtr(g_uri_parse(copy.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr));
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return text;
}

// Fills in the default port, so an https URL without a port compares equal to one that names 443.
int port_of(GUri* uri) {
    const int port = g_uri_get_port(uri);
    if (port > 0) return port;
    const std::string scheme = lower(g_uri_get_scheme(uri));
    return scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
}

// The root path "/" becomes empty, which admit takes as the whole host.
std::string without_trailing_slash(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// A server that decodes %2F or %5C may split the path at other places than the comparison in
// admit, which sees only literal slashes.
bool has_encoded_separator(const std::string& path) {
    const std::string lowered = lower(path);
    return lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
           path.find('\\') != std::string::npos;
}

}  // namespace

UrlScope::UrlScope(const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
        const UriPtr uri = parse(prefix);
        if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) continue;
        entries_.push_back({lower(g_uri_get_scheme(uri.get())), lower(g_uri_get_host(uri.get())), port_of(uri.get()),
                            without_trailing_slash(g_uri_get_path(uri.get()))});
    }
}

std::optional<std::string> UrlScope::admit(std::string_view url) const {
    const UriPtr uri = parse(url);
    if (!uri || g_uri_get_userinfo(uri.get()) || !g_uri_get_host(uri.get())) return std::nullopt;
    const std::string scheme = lower(g_uri_get_scheme(uri.get()));
    const std::string host = lower(g_uri_get_host(uri.get()));
    const int port = port_of(uri.get());
    const std::string path = g_uri_get_path(uri.get());
    for (const Entry& entry : entries_) {
        if (entry.scheme != scheme || entry.host != host || entry.port != port) continue;
        if (!entry.path.empty()) {
            // The added "/" makes the match end at a whole segment: under "/calendar",
            // "/calendar/r" passes and "/calendars" does not.
            const bool under = path == entry.path || path.rfind(entry.path + "/", 0) == 0;
            if (!under || has_encoded_separator(path)) continue;
        }
        // What is checked is what is sent: the normalised URL, without its fragment.
        UriPtr sent(g_uri_build(GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), scheme.c_str(), nullptr,
                                g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), path.c_str(),
                                g_uri_get_query(uri.get()), nullptr));
        char* text = g_uri_to_string(sent.get());
        std::string result = text;
        g_free(text);
        return result;
    }
    return std::nullopt;
}

std::vector<std::string> document_http_scope(const std::string& auth_base, const std::string& backend_base,
                                             const std::string& release_base) {
    // An empty release_base stays an empty prefix, which UrlScope drops.
    return {auth_base + "/",
            backend_base + "/",
            release_base.empty() ? std::string() : release_base + "/",
            "https://accounts.google.com/",
            "https://calendar.google.com/",
            "https://www.google.com/calendar/"};
}

bool opener_allows(std::string_view url) {
    const UriPtr uri = parse(url);
    if (!uri) return false;
    const std::string scheme = lower(g_uri_get_scheme(uri.get()));
    // Mail and telephone addresses have no host, while web addresses must name one. Other schemes,
    // such as file, are refused.
    if (scheme == "mailto" || scheme == "tel") return true;
    return (scheme == "http" || scheme == "https") && g_uri_get_host(uri.get()) && *g_uri_get_host(uri.get());
}

}  // namespace moradune::shell::http
