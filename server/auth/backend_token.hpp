#pragma once
// Backend tokens: short-lived proofs of a user's session, signed with the service's Ed25519
// key, that the sync socket accepts. Compact JWS ("EdDSA"), so that any client can read its
// expiry.

#include "sync/token_verifier.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::storage {
class Database;
}

namespace moradune::server::auth {

inline constexpr std::int64_t kBackendTokenLifetimeMs = 15 * 60 * 1000;

class SigningKey {
public:
    static SigningKey generate();
    // From stored_form(); none when the text is no key.
    static std::optional<SigningKey> from_stored(std::string_view text);

    SigningKey(const SigningKey&) = default;
    SigningKey& operator=(const SigningKey&) = default;
    ~SigningKey();

    std::string stored_form() const;  // the secret key, base64url
    std::string sign(std::string_view message) const;
    bool verify(std::string_view message, std::string_view signature) const;

private:
    SigningKey() = default;
    std::string secret_;  // libsodium's 64-byte secret key (seed and public key)
};

// The key kept in the database's meta table, made on the first start.
SigningKey load_or_create_signing_key(storage::Database& db);

struct IssuedToken {
    std::string token;
    std::int64_t expires_at_ms = 0;
};

// Whom a token speaks for: the user ("sub") and the session it came from ("sid", see
// session_id_of in store.hpp), so that it dies with that session.
using BackendTokenClaims = sync::TokenHolder;

IssuedToken issue_backend_token(const SigningKey& key, const BackendTokenClaims& claims, std::int64_t now_ms);

// The claims of a well-formed token signed by `key` and not yet expired at `now_ms`. The
// caller still checks that the session is alive. Never throws on input.
std::optional<BackendTokenClaims> read_backend_token(const SigningKey& key, std::string_view token,
                                                     std::int64_t now_ms);

}  // namespace moradune::server::auth
