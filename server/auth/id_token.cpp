/*
 * Decides whether an ID token can be believed and extracts the identity from it. verify_id_token
 * splits and decodes the token, tries the candidate keys until one verifies the signature, and
 * only then judges the claims, returning the first reason for refusal as text. names_unknown_key
 * shares the splitting and key selection, so a caller can tell an absent key from a bad signature
 * and fetch the keys again. No state is kept between calls.
 */
#include "auth/id_token.hpp"

#include "auth/encoding.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <optional>

namespace moradune::server::auth {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kClockLeewayMs = 60 * 1000;

struct Parts {
    Json header;
    Json claims;
    // The signature covers the encoded text as received, so that text is kept; JSON written out
    // again could differ in bytes.
    std::string signing_input;
    std::string signature;
};

std::optional<Parts> split_token(std::string_view token) {
    // Bounds the decoding and parsing work before any of it is done.
    if (token.size() > 16 * 1024) return std::nullopt;
    // In "aa.bbb.cc" the dots are at 2 and 6, so the claims are the 3 characters from index 3 and
    // the signing input is "aa.bbb". Equal positions mean there is only one dot.
    const auto first = token.find('.');
    const auto last = token.rfind('.');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    const auto header = base64url_decode(token.substr(0, first));
    const auto claims = base64url_decode(token.substr(first + 1, last - first - 1));
    auto signature = base64url_decode(token.substr(last + 1));
    if (!header || !claims || !signature) return std::nullopt;
    // With exceptions off, invalid JSON becomes a discarded value, which the object check below
    // rejects.
    Parts parts{Json::parse(*header, nullptr, false), Json::parse(*claims, nullptr, false),
                std::string(token.substr(0, last)), std::move(*signature)};
    if (!parts.header.is_object() || !parts.claims.is_object()) return std::nullopt;
    return parts;
}

// A missing field and one of another type both read as empty text, so callers have a single case
// to handle.
std::string text_field(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Builds a public key from the JWK's base64url modulus and exponent, both big-endian numbers.
// Returns null when either is missing or OpenSSL refuses a step.
Key rsa_key_from_jwk(const Json& jwk) {
    const auto n = base64url_decode(text_field(jwk, "n"));
    const auto e = base64url_decode(text_field(jwk, "e"));
    if (!n || !e || n->empty() || e->empty()) return nullptr;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> modulus(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr), BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!modulus || !exponent || !builder ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
        return nullptr;
    }
    // The builder holds only pointers to the two numbers until this call copies them, so both must
    // still be alive here.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return Key(key);
}

bool rs256_verifies(const Json& jwk, const std::string& signing_input, const std::string& signature) {
    const auto key = rsa_key_from_jwk(jwk);
    // A short RSA key is refused whatever its signature says.
    if (!key || EVP_PKEY_get_bits(key.get()) < 2048) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors,
    // so only an exact 1 counts as verified.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
}

// The keys the header may mean: the one with its key id, or every RSA signing key.
std::vector<const Json*> candidate_keys(const Json& header, const Json& jwks) {
    // The pointers lead into jwks, which must outlive the returned list and stay unmodified.
    std::vector<const Json*> keys;
    const auto list = jwks.is_object() ? jwks.find("keys") : jwks.end();
    if (!jwks.is_object() || list == jwks.end() || !list->is_array()) return keys;
    const auto kid = text_field(header, "kid");
    for (const auto& jwk : *list) {
        if (!jwk.is_object() || text_field(jwk, "kty") != "RSA") continue;
        const auto use = text_field(jwk, "use");
        const auto alg = text_field(jwk, "alg");
        // "use" and "alg" are optional in a JWK: an absent one does not exclude the key, a
        // contradicting one does.
        if ((!use.empty() && use != "sig") || (!alg.empty() && alg != "RS256")) continue;
        if (!kid.empty() && text_field(jwk, "kid") != kid) continue;
        keys.push_back(&jwk);
    }
    return keys;
}

// The audience may be a single string or an array; in an array, one matching entry is enough.
bool audience_includes(const Json& claims, const std::string& client_id) {
    const auto aud = claims.find("aud");
    if (aud == claims.end()) return false;
    if (aud->is_string()) return *aud == client_id;
    if (!aud->is_array()) return false;
    for (const auto& entry : *aud) {
        if (entry.is_string() && entry == client_id) return true;
    }
    return false;
}

std::optional<std::int64_t> seconds_claim(const Json& claims, const char* name) {
    const auto found = claims.find(name);
    if (found == claims.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    // The bounds keep the cast defined and let callers multiply by 1000 without overflow: 1e11
    // seconds becomes 1e14 ms. Fractions are cut, so 1700000000.9 gives 1700000000.
    if (value < 0 || value > 1e11) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Apple sends the flag as the text "true".
bool flag_claim(const Json& claims, const char* name) {
    const auto found = claims.find(name);
    if (found == claims.end()) return false;
    return (found->is_boolean() && found->get<bool>()) || (found->is_string() && *found == "true");
}

}  // namespace

IdTokenResult verify_id_token(std::string_view token, const Json& jwks, const IdTokenExpectation& expected) {
    const auto parts = split_token(token);
    if (!parts) return std::string("the ID token is malformed");
    // The algorithm is fixed here and not taken from the token, so a header saying "none" is
    // refused before any key is tried.
    if (text_field(parts->header, "alg") != "RS256") return std::string("the ID token is not signed with RS256");
    bool verified = false;
    for (const auto* jwk : candidate_keys(parts->header, jwks)) {
        if (rs256_verifies(*jwk, parts->signing_input, parts->signature)) {
            verified = true;
            break;
        }
    }
    if (!verified) return std::string("the ID token's signature does not verify");

    const auto& claims = parts->claims;
    if (text_field(claims, "iss") != expected.issuer) return std::string("the ID token comes from another issuer");
    if (!audience_includes(claims, expected.client_id)) return std::string("the ID token is meant for another client");
    // "azp" is optional, but once present it must match; a value that is not a string reads as
    // empty text.
    if (claims.contains("azp") && text_field(claims, "azp") != expected.client_id) {
        return std::string("the ID token was issued to another party");
    }
    const auto exp = seconds_claim(claims, "exp");
    // An expiry is required. With exp 1000 the token is accepted until now_ms reaches 1060000,
    // which is 1000 s plus the leeway. The issue time below is optional and gets the same leeway
    // in the other direction.
    if (!exp || *exp * 1000 + kClockLeewayMs <= expected.now_ms) return std::string("the ID token has expired");
    if (const auto iat = seconds_claim(claims, "iat"); iat && *iat * 1000 > expected.now_ms + kClockLeewayMs) {
        return std::string("the ID token was issued in the future");
    }
    const auto nonce = text_field(claims, "nonce");
    // An empty expectation is refused outright; otherwise a token without a nonce would be
    // compared as empty against empty.
    if (expected.nonce.empty() || !constant_time_equal(nonce, expected.nonce)) {
        return std::string("the ID token's nonce does not match");
    }
    IdTokenClaims result{text_field(claims, "sub"), text_field(claims, "email"), flag_claim(claims, "email_verified"),
                         text_field(claims, "name"), text_field(claims, "picture")};
    if (result.subject.empty() || result.subject.size() > 255) return std::string("the ID token names no subject");
    return result;
}

// False for a malformed token or one without a key id, since new keys would not help. A key that
// has the id but was filtered out, say for "use" being "enc", counts as unknown.
bool names_unknown_key(std::string_view token, const Json& jwks) {
    const auto parts = split_token(token);
    if (!parts) return false;
    const auto kid = text_field(parts->header, "kid");
    return !kid.empty() && candidate_keys(parts->header, jwks).empty();
}

}  // namespace moradune::server::auth
