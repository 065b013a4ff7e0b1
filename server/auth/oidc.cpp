/*
 * Carries out the authorisation-code sign-in with one provider. authorization_url builds the
 * address that starts it; once a code comes back, finish trades it at the token endpoint for an ID
 * token and verifies that against the provider's keys. Both halves need the same
 * AuthorizationRequest, because the redirect address, nonce and verifier must agree with what the
 * first half sent. Endpoints and keys are cached under one mutex, and refusals leave finish as
 * ProviderError.
 */
#include "auth/oidc.hpp"

#include "auth/encoding.hpp"
#include "auth/http_client.hpp"

namespace moradune::server::auth {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kMetadataLifetime = std::chrono::hours(1);
// Least time between forced key fetches, so a run of tokens with unknown key ids does not cause a
// request each.
constexpr auto kKeysRefreshPause = std::chrono::minutes(1);

std::string without_trailing_slash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Turns transport errors, statuses other than 200 and answers that are not JSON objects into
// ProviderError, with `what` naming the request that failed.
Json fetch_json(const HttpCall& call, const char* what) {
    HttpReply reply;
    try {
        reply = http_fetch(call);
    } catch (const HttpClientError& error) {
        throw ProviderError(std::string(what) + ": " + error.what());
    }
    if (reply.status != 200) throw ProviderError(std::string(what) + ": HTTP status " + std::to_string(reply.status));
    auto document = Json::parse(reply.body, nullptr, false);
    if (!document.is_object()) throw ProviderError(std::string(what) + ": the answer is not a JSON object");
    return document;
}

}  // namespace

std::variant<ProviderMetadata, std::string> read_discovery(const Json& document, const std::string& expected_issuer) {
    const auto text = [&](const char* name) {
        const auto found = document.find(name);
        return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    ProviderMetadata metadata{text("issuer"), text("authorization_endpoint"), text("token_endpoint"), text("jwks_uri")};
    if (without_trailing_slash(metadata.issuer) != without_trailing_slash(expected_issuer)) {
        return std::string("the discovery document names another issuer");
    }
    // A missing endpoint was read as empty text, which does not parse as a URL, so one check
    // covers both absent and unacceptable addresses.
    for (const auto* endpoint : {&metadata.authorization_endpoint, &metadata.token_endpoint, &metadata.jwks_uri}) {
        if (!is_acceptable_provider_url(*endpoint)) {
            return std::string("the discovery document lacks an endpoint or names one that is not https");
        }
    }
    // The list is optional. Its absence is accepted, and only a list without S256 is a refusal.
    if (const auto methods = document.find("code_challenge_methods_supported");
        methods != document.end() && methods->is_array() &&
        std::find(methods->begin(), methods->end(), "S256") == methods->end()) {
        return std::string("the provider does not support PKCE with S256");
    }
    return metadata;
}

// Only this hash travels in the authorisation URL; finish sends the verifier itself, which lets
// the provider link the code to whoever started the sign-in.
std::string pkce_challenge(const std::string& verifier) { return base64url_encode(sha256(verifier)); }

std::string authorization_url(const ProviderMetadata& metadata, const ProviderConfig& config,
                              const AuthorizationRequest& request) {
    std::string url = metadata.authorization_endpoint;
    url += url.find('?') == std::string::npos ? '?' : '&';
    const std::pair<const char*, std::string> fields[] = {
        {"response_type", "code"},
        {"client_id", config.client_id},
        {"redirect_uri", request.redirect_uri},
        {"scope", config.scope},
        {"state", request.state},
        {"nonce", request.nonce},
        {"code_challenge", pkce_challenge(request.code_verifier)},
        {"code_challenge_method", "S256"},
    };
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) url += '&';
        first = false;
        url += std::string(name) + "=" + percent_encode(value);
    }
    if (config.form_post) url += "&response_mode=form_post";
    return url;
}

OidcProvider::OidcProvider(ProviderConfig config) : config_(std::move(config)) {}

ProviderMetadata OidcProvider::metadata() {
    // The lock is held during the fetch, so callers arriving meanwhile wait and then share the
    // result. A failed fetch throws before the cache changes, and the next call tries again.
    std::lock_guard lock(mutex_);
    if (metadata_ && Clock::now() - metadata_at_ < kMetadataLifetime) return *metadata_;
    HttpCall call;
    call.url = without_trailing_slash(config_.issuer) + "/.well-known/openid-configuration";
    auto read = read_discovery(fetch_json(call, "discovery"), config_.issuer);
    if (auto* problem = std::get_if<std::string>(&read)) throw ProviderError(*problem);
    metadata_ = std::get<ProviderMetadata>(std::move(read));
    metadata_at_ = Clock::now();
    return *metadata_;
}

Json OidcProvider::keys(bool refresh) {
    // metadata locks the same mutex, which is not recursive, so this call must come before the
    // lock below.
    const auto endpoint = metadata().jwks_uri;
    std::lock_guard lock(mutex_);
    // Keys fetched 30 s ago are reused even on refresh; at 90 s a refresh fetches again, while a
    // plain call keeps them for up to an hour.
    const bool stale = jwks_.is_null() || (refresh && Clock::now() - jwks_at_ >= kKeysRefreshPause) ||
                       Clock::now() - jwks_at_ >= kMetadataLifetime;
    if (stale) {
        HttpCall call;
        call.url = endpoint;
        jwks_ = fetch_json(call, "signing keys");
        jwks_at_ = Clock::now();
    }
    return jwks_;
}

IdTokenClaims OidcProvider::finish(const std::string& code, const AuthorizationRequest& request, std::int64_t now_ms) {
    const auto endpoints = metadata();
    HttpCall call;
    call.method = "POST";
    call.url = endpoints.token_endpoint;
    call.content_type = "application/x-www-form-urlencoded";
    // Values are percent-encoded because a raw '&' or '+' in the code or secret would change how
    // the form is read.
    call.body = "grant_type=authorization_code&code=" + percent_encode(code) +
                "&redirect_uri=" + percent_encode(request.redirect_uri) +
                "&client_id=" + percent_encode(config_.client_id) +
                "&client_secret=" + percent_encode(config_.client_secret) +
                "&code_verifier=" + percent_encode(request.code_verifier);
    const auto answer = fetch_json(call, "code exchange");
    const auto id_token = answer.find("id_token");
    if (id_token == answer.end() || !id_token->is_string()) throw ProviderError("the code exchange gave no ID token");
    const auto token = id_token->get<std::string>();

    auto jwks = keys(false);
    // An unknown key id may mean that the provider rotated its keys, so they are asked for once
    // more before the token is judged.
    if (names_unknown_key(token, jwks)) jwks = keys(true);
    // Uses the issuer as the discovery document spells it, since the token's issuer is compared
    // exactly, trailing slash included.
    const IdTokenExpectation expected{endpoints.issuer, config_.client_id, request.nonce, now_ms};
    auto verdict = verify_id_token(token, jwks, expected);
    if (auto* problem = std::get_if<std::string>(&verdict)) throw ProviderError(*problem);
    return std::get<IdTokenClaims>(std::move(verdict));
}

}  // namespace moradune::server::auth
