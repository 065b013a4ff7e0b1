#pragma once
// The OAuth 2.0 authorisation-code flow with PKCE for Google's web-server clients, as pure
// rules: the consent address, the token endpoint's forms and the reading of its answers.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moradune::server::google {

inline constexpr std::string_view kCalendarScope = "https://www.googleapis.com/auth/calendar.readonly";

struct Pkce {
    std::string verifier;   // 43 base64url characters from 32 random bytes
    std::string challenge;  // base64url SHA-256 of the verifier (method S256)
};
Pkce make_pkce();

struct ConsentRequest {
    std::string auth_base;  // "https://accounts.google.com"
    std::string client_id;
    std::string redirect_uri;
    std::string state;
    std::string code_challenge;
    std::optional<std::string> login_hint;  // the account being renewed
};
std::string consent_url(const ConsentRequest& request);

std::string code_exchange_form(std::string_view client_id, std::string_view client_secret, std::string_view code,
                               std::string_view verifier, std::string_view redirect_uri);
std::string refresh_form(std::string_view client_id, std::string_view client_secret, std::string_view refresh_token);

// Google refused the grant or the calendar scope is missing: only a new consent helps.
// The message carries "invalid_grant" or "insufficient_scope" so that clients do not retry.
class ReauthRequired : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any other failure of the token endpoint.
class TokenEndpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TokenGrant {
    std::string access_token;
    std::int64_t expires_at_ms = 0;
    std::optional<std::string> refresh_token;  // absent on most refreshes
};

// Reads the token endpoint's answer; throws ReauthRequired or TokenEndpointError.
TokenGrant read_token_reply(unsigned status, std::string_view body, std::int64_t now_ms);

bool grants_calendar_scope(std::string_view scopes);

}  // namespace moradune::server::google
