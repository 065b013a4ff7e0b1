/*
 * Hashes and checks passwords with libsodium and vets the e-mail addresses and passwords that
 * users enter. The hash text carries its own salt and cost settings, so password_matches needs
 * nothing else.
 */
#include "auth/passwords.hpp"

#include "auth/encoding.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace moradune::server::auth {
namespace {

// Counts the bytes that do not continue a character: "あ" is E3 81 82, and only E3 counts.
std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string hash_password(std::string_view password) {
    ensure_sodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return hash;
}

bool password_matches(const std::string& hash, std::string_view password) {
    ensure_sodium();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Costs as much as a real check, so response time does not reveal that an address is unknown. The
// first call also creates the decoy hash.
void spend_password_check(std::string_view password) {
    static const std::string decoy = hash_password("decoy password for unknown addresses");
    password_matches(decoy, password);
}

// Trims outer whitespace but keeps letter case. The last '@' separates the domain, which needs an
// inner dot.
std::optional<std::string> normalized_email(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    const auto at = text.rfind('@');
    if (text.size() > 254 || at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
    const auto domain = text.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') {
        return std::nullopt;
    }
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return is_space(c) || static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '"' || c == '\\';
    });
    if (!plain) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> password_problem(std::string_view password) {
    // The minimum counts characters and the maximum bytes: "あいう" is 3 for one and 9 for the other.
    if (utf8_length(password) < kMinPasswordLength) return "パスワードは8文字以上にしてください。";
    if (password.size() > kMaxPasswordBytes) return "パスワードが長すぎます。";
    return std::nullopt;
}

}  // namespace moradune::server::auth
