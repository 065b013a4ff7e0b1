#pragma once
// Text forms that cross the wire: base64url, percent-encoding, form bodies, query strings,
// HTML text. Pure functions; every decoder refuses malformed input instead of guessing.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::auth {

// libsodium, started once; throws when it cannot start.
void ensure_sodium();

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// A challenge made by the desktop program: 32 random bytes as 43 base64url characters.
bool is_challenge(std::string_view text);

// For query strings and form bodies (RFC 3986 unreserved characters stay as they are).
std::string percent_encode(std::string_view text);

// Names and values of an application/x-www-form-urlencoded body or a query string ("+"
// is a space). A repeated name keeps its first value. None when an escape is malformed.
using FormFields = std::map<std::string, std::string, std::less<>>;
std::optional<FormFields> parse_form(std::string_view text);

// The query string of a request target ("/path?a=1"), parsed; empty fields without one.
std::optional<FormFields> query_of(std::string_view target);
std::string_view path_of(std::string_view target);

// For text and attribute values inside HTML.
std::string html_escape(std::string_view text);

// SHA-256 of `bytes`, raw.
std::string sha256(std::string_view bytes);

// The Content-Security-Policy source ('sha256-…') that allows one inline block with this content.
std::string csp_hash_source(std::string_view content);

// A keyed digest for looking secrets up by hash: stored values that are useless to whoever
// reads the database. `purpose` keeps digests of the same secret for different uses apart.
std::string secret_digest(std::string_view secret, std::string_view purpose);

// Equal length and contents, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace moradune::server::auth
