/*
 * Builds the texts of Google's OAuth flow and reads the token endpoint's answers, without any
 * network access of its own. make_pkce yields a pair: the challenge goes into consent_url, the
 * verifier later into code_exchange_form. read_token_reply judges the answers to both the code
 * exchange and the refresh, and separates failures that need a new consent from the others.
 */
#include "google/oauth.hpp"

#include "auth/encoding.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace moradune::server::google {
namespace {

using auth::percent_encode;

// Serves as query string and as POST body. Names and values are encoded one by one, so a value
// such as x&y becomes x%26y and cannot start a new field.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

}  // namespace

Pkce make_pkce() {
    auth::ensure_sodium();
    std::string bytes(32, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    Pkce pkce;
    pkce.verifier = auth::base64url_encode(bytes);
    // Hashes the encoded verifier, not the 32 raw bytes, because the encoded text is what Google
    // receives and hashes for comparison.
    pkce.challenge = auth::base64url_encode(auth::sha256(pkce.verifier));
    return pkce;
}

std::string consent_url(const ConsentRequest& request) {
    // Offline access together with the forced consent prompt makes Google send a refresh token
    // even to a user who agreed before. Only the challenge appears here; the verifier must not.
    std::string query = form({{"client_id", request.client_id},
                              {"redirect_uri", request.redirect_uri},
                              {"response_type", "code"},
                              {"scope", kCalendarScope},
                              {"access_type", "offline"},
                              {"prompt", "consent"},
                              {"include_granted_scopes", "true"},
                              {"state", request.state},
                              {"code_challenge", request.code_challenge},
                              {"code_challenge_method", "S256"}});
    if (request.login_hint) query += "&login_hint=" + percent_encode(*request.login_hint);
    return request.auth_base + "/o/oauth2/v2/auth?" + query;
}

std::string code_exchange_form(std::string_view client_id, std::string_view client_secret, std::string_view code,
                               std::string_view verifier, std::string_view redirect_uri) {
    return form({{"grant_type", "authorization_code"},
                 {"code", code},
                 {"code_verifier", verifier},
                 {"client_id", client_id},
                 {"client_secret", client_secret},
                 {"redirect_uri", redirect_uri}});
}

std::string refresh_form(std::string_view client_id, std::string_view client_secret, std::string_view refresh_token) {
    return form({{"grant_type", "refresh_token"},
                 {"refresh_token", refresh_token},
                 {"client_id", client_id},
                 {"client_secret", client_secret}});
}

// Compares whole space-separated names, since a substring search for the full calendar scope would
// also accept longer names that begin with it. For "a b" the pieces start at 0 and 2, then at
// becomes 4 and the loop ends. An empty text gives one empty piece and false.
bool grants_calendar_scope(std::string_view scopes) {
    std::size_t at = 0;
    while (at <= scopes.size()) {
        const auto end = std::min(scopes.find(' ', at), scopes.size());
        const auto scope = scopes.substr(at, end - at);
        if (scope == kCalendarScope || scope == "https://www.googleapis.com/auth/calendar") return true;
        at = end + 1;
    }
    return false;
}

TokenGrant read_token_reply(unsigned status, std::string_view body, std::int64_t now_ms) {
    // With exceptions turned off, a malformed body gives a discarded value. That is no object, so
    // text finds nothing in it and the status alone decides the error.
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    const auto text = [&](const char* name) -> std::optional<std::string> {
        if (!reply.is_object()) return std::nullopt;
        const auto found = reply.find(name);
        if (found == reply.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    if (status != 200) {
        const auto error = text("error").value_or("");
        if (error == "invalid_grant") throw ReauthRequired("Google refused the authorisation (invalid_grant)");
        throw TokenEndpointError("Google's token endpoint answered " + std::to_string(status) +
                                 (error.empty() ? std::string() : " (" + error + ")"));
    }
    const auto access = text("access_token");
    if (!access || access->empty()) throw TokenEndpointError("Google's token endpoint answered no access token");
    // A missing scope field is accepted; only a list that is present and lacks the calendars is
    // refused. The user can untick a scope on the consent page, so a 200 alone does not prove
    // access.
    if (const auto scopes = text("scope"); scopes && !grants_calendar_scope(*scopes)) {
        throw ReauthRequired("Google did not grant access to the calendars (insufficient_scope)");
    }
    // An hour is assumed when expires_in is missing or no integer. Otherwise it is held between 0
    // and one day: 3599 at now_ms 1000000 gives 4599000, and a negative value expires at once.
    std::int64_t lifetime_s = 3600;
    if (reply.contains("expires_in") && reply["expires_in"].is_number_integer()) {
        lifetime_s = std::clamp<std::int64_t>(reply["expires_in"].get<std::int64_t>(), 0, 86400);
    }
    return {*access, now_ms + lifetime_s * 1000, text("refresh_token")};
}

}  // namespace moradune::server::google
