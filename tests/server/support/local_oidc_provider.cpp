/*
 * Plays an OpenID Connect provider for sign-in tests, with one user who is approved without being
 * asked. A client reads the discovery document, is redirected from /authorize with a one-time
 * code, trades that code at /token for a signed ID token, and checks the token against the key
 * from /jwks. The grants map links the two middle steps: /authorize stores what /token later
 * compares. Tests change the user or switch on a fault between requests, and a mutex keeps those
 * calls apart from the answers being made.
 */
#include "local_oidc_provider.hpp"

#include "auth/encoding.hpp"
#include "storage/ids.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include "loopback_http_server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace moradune::testing {
namespace {

namespace bhttp = boost::beast::http;
using Json = nlohmann::json;
using server::auth::base64url_encode;

// Gives the number as big-endian bytes without leading zeros, the form a JWK needs before
// base64url. The usual exponent 65537 gives the bytes 01 00 01, published as "AQAB". OpenSSL
// allocates the BIGNUM because the pointer starts out null, so it has to be freed here.
std::string big_number(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) throw std::runtime_error("cannot read the RSA key");
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

// What /authorize keeps for one code: the redirect address and challenge are compared at /token,
// and the nonce is copied into the ID token.
struct Grant {
    std::string redirect_uri;
    std::string code_challenge;
    std::string nonce;
};

}  // namespace

struct LocalOidcProvider::Impl {
    std::string client_id;
    std::string client_secret;
    std::string kid = "test-key-1";
    // Owned by the provider, whose destructor frees it; Impl itself does not.
    EVP_PKEY* key = nullptr;

    // Guards the user, the fault, the grants, the recorded query and the counters. The client's id
    // and secret and the key are set before the server starts and only read afterwards.
    mutable std::mutex mutex;
    OidcTestUser user;
    Fault fault = Fault::none;
    std::map<std::string, Grant> grants;  // by code
    std::map<std::string, std::string> last_authorization;
    int issued = 0;
    int refused = 0;

    std::optional<LoopbackHttpServer> http;  // last: stopped before the state it answers from

    std::string issuer() const { return http->base(); }

    // RS256, that is RSA with SHA-256 and OpenSSL's default PKCS#1 v1.5 padding. The first
    // EVP_DigestSign call has no buffer and only reports the size needed, 256 bytes for a 2048-bit
    // key; the second writes the signature, and its length is then cut to what was written.
    std::string sign(const std::string& input) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t length = 0;
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size());
        std::string signature(length, '\0');
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        signature.resize(length);
        return signature;
    }

    // Called from answer with the mutex held. Each fault spoils one thing and leaves the rest
    // valid, so a test knows which check refused the token. For instance, expired puts exp an hour
    // before iat, yet the signature still matches.
    std::string id_token(const Grant& grant) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        Json claims{{"iss", issuer()},
                    {"sub", user.subject},
                    {"aud", fault == Fault::wrong_audience ? "someone-else" : client_id},
                    {"iat", now},
                    {"exp", fault == Fault::expired ? now - 3600 : now + 600},
                    {"nonce", fault == Fault::wrong_nonce ? "another nonce" : grant.nonce},
                    {"email", user.email},
                    {"email_verified", user.email_verified}};
        // Leaves the claim out instead of sending an empty one, so a test can have a user without
        // a name.
        if (!user.name.empty()) claims["name"] = user.name;
        const Json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid}};
        const auto input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
        auto signature = sign(input);
        // Flips one bit in the middle before encoding, so the token keeps its shape and length and
        // fails only when the signature is verified.
        if (fault == Fault::bad_signature) signature[signature.size() / 2] ^= 0x01;
        return input + "." + base64url_encode(signature);
    }

    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& request) {
        // Held for the whole request, so requests are answered one at a time. The mutex is not
        // recursive: code called from here must not use the provider's public setters or counters,
        // which lock it too.
        std::lock_guard lock(mutex);
        const auto target = std::string(request.target());
        const auto path = std::string(server::auth::path_of(target));
        const auto json = LoopbackHttpServer::json;
        if (path == "/.well-known/openid-configuration") {
            // The issuer here and the iss claim come from the same function, as clients compare
            // the two.
            return json(200, {{"issuer", issuer()},
                              {"authorization_endpoint", issuer() + "/authorize"},
                              {"token_endpoint", issuer() + "/token"},
                              {"jwks_uri", issuer() + "/jwks"},
                              {"response_types_supported", {"code"}},
                              {"code_challenge_methods_supported", {"S256"}}});
        }
        if (path == "/jwks") {
            // The extra braces make "keys" an array holding one key. Its kid is the one in the
            // token header, by which a client finds it.
            return json(200, {{"keys",
                               {{{"kty", "RSA"},
                                 {"kid", kid},
                                 {"use", "sig"},
                                 {"alg", "RS256"},
                                 {"n", base64url_encode(big_number(key, OSSL_PKEY_PARAM_RSA_N))},
                                 {"e", base64url_encode(big_number(key, OSSL_PKEY_PARAM_RSA_E))}}}}});
        }
        if (path == "/authorize") {
            const auto query = server::auth::query_of(target).value_or(server::auth::FormFields{});
            // Recorded before the checks, so a test can also look at a request that was refused. A
            // query that cannot be parsed counts as empty and ends in the 400 below.
            last_authorization.clear();
            for (const auto& [name, value] : query) last_authorization[name] = value;
            // A missing parameter reads as empty, and the lookup leaves an empty entry for it in
            // the record.
            const auto get = [&](const char* name) { return last_authorization[name]; };
            if (get("client_id") != client_id || get("response_type") != "code" ||
                get("code_challenge_method") != "S256" || get("code_challenge").empty() ||
                get("redirect_uri").empty()) {
                return json(400, {{"error", "invalid_request"}});
            }
            const auto code = server::storage::random_token(16);
            grants[code] = Grant{get("redirect_uri"), get("code_challenge"), get("nonce")};
            bhttp::response<bhttp::string_body> response{bhttp::status::found, 11};
            response.set(bhttp::field::location, get("redirect_uri") + "?code=" + code +
                                                     "&state=" + server::auth::percent_encode(get("state")));
            return response;
        }
        if (path == "/token" && request.method() == bhttp::verb::post) {
            const auto form = server::auth::parse_form(request.body()).value_or(server::auth::FormFields{});
            const auto get = [&](const char* name) {
                const auto found = form.find(name);
                return found == form.end() ? std::string() : found->second;
            };
            const auto grant = grants.find(get("code"));
            // The test for end() comes first because later terms read the grant. The last term is
            // the PKCE check: the verifier's SHA-256, in base64url, must equal the challenge sent
            // to /authorize.
            const bool valid =
                grant != grants.end() && get("grant_type") == "authorization_code" && get("client_id") == client_id &&
                get("client_secret") == client_secret && get("redirect_uri") == grant->second.redirect_uri &&
                base64url_encode(server::auth::sha256(get("code_verifier"))) == grant->second.code_challenge;
            // The grant stays, so a refused attempt does not use up the code.
            if (!valid) {
                ++refused;
                return json(400, {{"error", "invalid_grant"}});
            }
            // Made before the erase, which destroys the grant it reads. With the grant gone, a
            // second use of the same code is refused.
            const auto token = id_token(grant->second);
            grants.erase(grant);
            ++issued;
            return json(200, {{"access_token", "unused"}, {"token_type", "Bearer"}, {"id_token", token}});
        }
        return json(404, {{"error", "not_found"}});
    }
};

LocalOidcProvider::LocalOidcProvider(std::string client_id, std::string client_secret, OidcTestUser user)
    : impl_(std::make_unique<Impl>()) {
    impl_->client_id = std::move(client_id);
    impl_->client_secret = std::move(client_secret);
    impl_->user = std::move(user);
    impl_->key = EVP_RSA_gen(2048);
    if (impl_->key == nullptr) throw std::runtime_error("cannot make an RSA key");
    // Started last, since a request may arrive at once and needs the key, client and user in
    // place. The handler keeps a bare pointer to Impl, so the server must stop before Impl goes
    // away.
    impl_->http.emplace(
        [impl = impl_.get()](const LoopbackHttpServer::Request& request) { return impl->answer(request); });
}

LocalOidcProvider::~LocalOidcProvider() {
    // The server goes first because an answer may still be using the key that is freed next.
    impl_->http.reset();
    EVP_PKEY_free(impl_->key);
}

std::string LocalOidcProvider::issuer() const { return impl_->issuer(); }

// The user is read when a code is traded in, so a change also applies to codes already handed out.
void LocalOidcProvider::set_user(OidcTestUser user) {
    std::lock_guard lock(impl_->mutex);
    impl_->user = std::move(user);
}

// Stays on until it is set again, and applies to each ID token made from then on.
void LocalOidcProvider::set_fault(Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
}

std::map<std::string, std::string> LocalOidcProvider::last_authorization() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_authorization;
}

int LocalOidcProvider::tokens_issued() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->issued;
}

// Counts the refusals at /token only; a 400 from /authorize is not included.
int LocalOidcProvider::tokens_refused() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refused;
}

}  // namespace moradune::testing
