#pragma once
// Sign-in through an OpenID Connect provider (Google, Apple): the authorisation-code flow
// with PKCE (S256), state and nonce, the provider found through its discovery document.

#include "auth/id_token.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace moradune::server::auth {

struct ProviderConfig {
    std::string id;     // "google" or "apple"
    std::string label;  // "Google", "Apple"
    std::string issuer;
    std::string client_id;
    std::string client_secret;
    std::string scope;  // what the sign-in asks for, "openid" and the provider's own names
    // Apple answers with a POST to the redirect address when it is asked for the e-mail.
    bool form_post = false;
};

struct ProviderMetadata {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string jwks_uri;
};

// The endpoints of a discovery document, or why it cannot be used.
std::variant<ProviderMetadata, std::string> read_discovery(const nlohmann::json& document,
                                                           const std::string& expected_issuer);

// base64url(SHA-256(verifier)).
std::string pkce_challenge(const std::string& verifier);

struct AuthorizationRequest {
    std::string state;
    std::string nonce;
    std::string code_verifier;
    std::string redirect_uri;
};

std::string authorization_url(const ProviderMetadata& metadata, const ProviderConfig& config,
                              const AuthorizationRequest& request);

// A refusal of the provider sign-in; its text is for the log and names no secret.
class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OidcProvider {
public:
    explicit OidcProvider(ProviderConfig config);

    const ProviderConfig& config() const noexcept { return config_; }

    // The discovery document's endpoints, fetched on first use and kept for an hour.
    ProviderMetadata metadata();

    // Exchanges the code (with the PKCE verifier and the client secret) and checks the ID token.
    IdTokenClaims finish(const std::string& code, const AuthorizationRequest& request, std::int64_t now_ms);

private:
    nlohmann::json keys(bool refresh);

    ProviderConfig config_;
    std::mutex mutex_;
    std::optional<ProviderMetadata> metadata_;
    std::chrono::steady_clock::time_point metadata_at_;
    nlohmann::json jwks_;
    std::chrono::steady_clock::time_point jwks_at_;
};

}  // namespace moradune::server::auth
