/*
 * Derives a short code from a hash of the challenge and compares typed input with it, so nothing
 * needs to be stored.
 */
#include "auth/confirmation_code.hpp"

#include "auth/encoding.hpp"

#include <cctype>

namespace moradune::server::auth {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kLength = 8;

}  // namespace

std::string confirmation_code(std::string_view challenge) {
    const auto digest = sha256(std::string("moradune confirmation code\n").append(challenge));
    std::string code;
    for (std::size_t i = 0; i < kLength; ++i) {
        if (i == kLength / 2) code += '-';
        // The alphabet has 32 characters and 256 is a multiple of 32, so each is equally likely;
        // byte 200 gives index 8, 'J'.
        code += kAlphabet[static_cast<unsigned char>(digest[i]) % kAlphabet.size()];
    }
    return code;
}

bool confirmation_code_matches(std::string_view typed, std::string_view challenge) {
    std::string plain;
    for (const char c : typed) {
        if (c == '-' || c == ' ' || c == '\t') continue;
        plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Stops early, so overlong input is not collected.
        if (plain.size() > kLength) return false;
    }
    std::string expected = confirmation_code(challenge);
    expected.erase(kLength / 2, 1);
    return constant_time_equal(plain, expected);
}

}  // namespace moradune::server::auth
