#pragma once
// E-mail-and-password accounts: Argon2id hashes through libsodium, and the rules for what
// an address and a password must look like.

#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::auth {

inline constexpr std::size_t kMinPasswordLength = 8;  // characters
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// "$argon2id$..." with libsodium's interactive limits.
std::string hash_password(std::string_view password);
bool password_matches(const std::string& hash, std::string_view password);

// Costs as much as password_matches, for an address without an account, so that the answer
// time does not tell which addresses have one.
void spend_password_check(std::string_view password);

// The trimmed address, or none when it is not a plausible one.
std::optional<std::string> normalized_email(std::string_view text);

// A message for the person choosing the password, or none when it is acceptable.
std::optional<std::string> password_problem(std::string_view password);

}  // namespace moradune::server::auth
