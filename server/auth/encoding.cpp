/*
 * Converts between raw bytes or text and the forms used in URLs, form bodies, HTML and policy
 * headers, and wraps the libsodium hashing and comparison that sign-in relies on. The digest
 * functions return or build on raw bytes and reuse the base64url encoder for their text form.
 * Functions that encode or hash with libsodium start it themselves, so callers need no setup
 * order. Malformed input to a decoder comes back as an empty optional, while failures of setup or
 * of a programming rule throw.
 */
#include "auth/encoding.hpp"

#include "http/static_files.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace moradune::server::auth {
namespace {

// Padding "=" is not accepted, so padded text is refused.
bool is_base64url_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// "+" stands for a space in forms; an escaped plus is "%2B", so the order is safe.
std::optional<std::string> form_decode(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return http::percent_decoded(spaced);
}

}  // namespace

// The outcome of the single attempt is kept, so after a failure every later call throws too. A
// positive result means the library was already running and counts as success.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not start");
}

std::string base64url_encode(std::string_view bytes) {
    ensure_sodium();
    const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The computed length includes the terminating NUL, which the resize below cuts off: 32 bytes
    // need 44 here and end as 43 characters.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    ensure_sodium();
    if (!std::all_of(text.begin(), text.end(), is_base64url_char)) return std::nullopt;
    // Slightly larger than needed and trimmed afterwards: 43 characters reserve 35 bytes and
    // decode to 32.
    std::string bytes(text.size() * 3 / 4 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium can report success after stopping early, so the
    // end must also be compared with the end of the input.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Checks the shape only and decodes nothing; 32 bytes without padding come to 43 characters.
bool is_challenge(std::string_view text) {
    return text.size() == 43 && std::all_of(text.begin(), text.end(), is_base64url_char);
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be signed, and a negative value would index outside the hex table. Text
        // is encoded byte by byte, so a two-byte UTF-8 letter becomes two escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

// "a=1&&b&a=2" gives a as "1" and b as an empty string: empty pairs are skipped, a missing "="
// means an empty value, and emplace ignores the repeated name. One malformed escape rejects the
// whole text.
std::optional<FormFields> parse_form(std::string_view text) {
    FormFields fields;
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('&', begin);
        if (end == std::string_view::npos) end = text.size();
        const auto pair = text.substr(begin, end - begin);
        begin = end + 1;
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        auto name = form_decode(pair.substr(0, equals));
        auto value = form_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace(std::move(*name), std::move(*value));
    }
    return fields;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::optional<FormFields> query_of(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return FormFields{};
    auto query = target.substr(question + 1);
    return parse_form(query.substr(0, query.find('#')));
}

// Escapes both kinds of quote, so the result fits either attribute style. Apply it once only, as a
// second pass would turn &lt; into &amp;lt;.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    ensure_sodium();
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string csp_hash_source(std::string_view content) {
    // CSP hashes are standard base64, not base64url.
    std::string text = base64url_encode(sha256(content));
    // Swaps the two characters in which the alphabets differ; the loop below then pads the 43
    // characters to 44 with one "=".
    for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text.push_back('=');
    return "'sha256-" + text + "'";
}

// The same secret and purpose always give the same 43 characters, which is what makes lookup
// possible. Changing a purpose string therefore orphans every digest stored under it.
std::string secret_digest(std::string_view secret, std::string_view purpose) {
    ensure_sodium();
    // The purpose is the key, so it must fit generichash's key length.
    std::string key(purpose);
    // Short purposes are filled with NUL bytes up to the minimum key length.
    key.resize(std::max<std::size_t>(key.size(), crypto_generichash_KEYBYTES_MIN), '\0');
    if (key.size() > crypto_generichash_KEYBYTES_MAX) throw std::logic_error("digest purpose too long");
    std::string digest(32, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    return base64url_encode(digest);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty texts are equal, and returning early avoids passing their possibly null pointers
    // on.
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace moradune::server::auth
