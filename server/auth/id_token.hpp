#pragma once
// OpenID Connect ID tokens: the RS256 signature checked against the provider's JWKS, then
// issuer, audience, expiry and nonce.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace moradune::server::auth {

struct IdTokenClaims {
    std::string subject;
    std::string email;  // empty when the provider sent none
    bool email_verified = false;
    std::string name;
    std::string picture;
};

struct IdTokenExpectation {
    std::string issuer;
    std::string client_id;
    std::string nonce;
    std::int64_t now_ms = 0;
};

// The claims, or the reason the token was refused (for the log; it names no secret).
using IdTokenResult = std::variant<IdTokenClaims, std::string>;

IdTokenResult verify_id_token(std::string_view token, const nlohmann::json& jwks, const IdTokenExpectation& expected);

// True when the token names a key id that `jwks` lacks (the provider may have rotated its keys).
bool names_unknown_key(std::string_view token, const nlohmann::json& jwks);

}  // namespace moradune::server::auth
