/*
 * Answers the HTTP requests for signing in and out, and vouches for the backend tokens and
 * sessions of sync connections. respond() picks out the paths that belong here, gathers host,
 * cookies and peer into a Caller, and passes it to api() or connect(). A session cookie leads to a
 * user, and that user can be issued a signed backend token, which verify() later accepts only
 * while the session is alive. Database work goes through data_: leased() for lookups, write() with
 * the affected tables for changes.
 */
#include "auth/auth_service.hpp"

#include "auth/cookies.hpp"
#include "auth/request_parts.hpp"
#include "auth/responses.hpp"
#include "functions/errors.hpp"
#include "http/host_check.hpp"
#include "log/log.hpp"
#include "storage/database.hpp"
#include "sync/database_access.hpp"

#include <chrono>

namespace moradune::server::auth {
namespace {

using http::beast_http::field;
using http::beast_http::verb;
using Json = nlohmann::json;
using functions::ErrorCode;

// 3,600,000 ms, one hour: the least time between two purges of expired rows.
constexpr std::int64_t kPurgeIntervalMs = 60 * 60 * 1000;

// An empty name or image is left out of the object altogether, so clients have to expect the keys
// to be absent.
Json user_json(const UserRow& user) {
    Json json{{"id", user.id}, {"email", user.email}};
    if (!user.name.empty()) json["name"] = user.name;
    if (!user.image_url.empty()) json["image"] = user.image_url;
    return json;
}

StringResponse message(const http::Request& request, unsigned status, functions::ErrorCode code,
                       const std::string& text) {
    return json_response(request, status, functions::error_body(code, text));
}

// Filled in by position, so the values have to follow the field order of ProviderConfig. Apart
// from the names, this and apple_config differ in the requested scopes and the last flag.
ProviderConfig google_config(const OidcClientOptions& options) {
    return {"google", "Google", options.issuer, options.clientId, options.clientSecret, "openid email profile", false};
}

ProviderConfig apple_config(const OidcClientOptions& options) {
    return {"apple", "Apple", options.issuer, options.clientId, options.clientSecret, "openid name email", true};
}

}  // namespace

// The signing key comes from the database and is created there if need be, so it is ready before
// any request is served. Only configured providers enter the map; offers() is a plain lookup in
// it, which makes the keys "google" and "apple" the names callers must use.
AuthService::AuthService(sync::DatabaseAccess& data, const Options& options, Clock clock)
    : data_(data),
      clock_(std::move(clock)),
      signing_key_(data.leased([](storage::Database& locked) { return load_or_create_signing_key(locked); })) {
    if (options.google.configured()) {
        providers_.emplace("google", std::make_unique<OidcProvider>(google_config(options.google)));
    }
    if (options.apple.configured()) {
        providers_.emplace("apple", std::make_unique<OidcProvider>(apple_config(options.apple)));
    }
}

// A clock passed to the constructor takes precedence. Otherwise this is wall-clock time since the
// Unix epoch, which fits the expiry times handed to clients.
std::int64_t AuthService::now_ms() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Several threads may find the hour over at once. All of them loaded the same old value, but the
// exchange succeeds for one only, and the others return without purging. The time is stored before
// the purge runs, so one that throws is not tried again until the next hour.
void AuthService::purge_now_and_then(storage::Database& db, std::int64_t now) {
    auto last = last_purge_ms_.load();
    if (now - last < kPurgeIntervalMs || !last_purge_ms_.compare_exchange_strong(last, now)) return;
    purge_expired(db, now);
}

bool AuthService::offers(const std::string& provider) const { return providers_.count(provider) != 0; }

// A token has to pass twice: it must be readable with the signing key at this time, and the
// session it names must still be alive for that user. An exception is logged and counts as a
// refusal, so a database error never lets a token through.
std::optional<sync::TokenHolder> AuthService::verify(storage::Database& db, const std::string& token,
                                                     std::int64_t now_ms) {
    try {
        // Signing out and deleting the account end the session, and with it its tokens.
        const auto claims = read_backend_token(signing_key_, token, now_ms);
        if (!claims || !session_alive(db, claims->session_id, claims->user_id, now_ms)) return std::nullopt;
        return claims;
    } catch (const std::exception& error) {
        log::error(std::string("checking a backend token failed: ") + error.what());
        return std::nullopt;
    }
}

// Asks again about a holder whose token was read earlier, this time looking at the session alone.
// An error is logged and answered as a closed session.
bool AuthService::session_open(storage::Database& db, const sync::TokenHolder& holder, std::int64_t now_ms) {
    try {
        return session_alive(db, holder.session_id, holder.user_id, now_ms);
    } catch (const std::exception& error) {
        log::error(std::string("checking a session failed: ") + error.what());
        return false;
    }
}

void AuthService::delete_account(const std::string& user_id) {
    // The write is made under the user's id and reports "users" as the changed table.
    data_.write(user_id, {"users"}, [&](storage::Database& db) { delete_user(db, user_id); });
    log::info("an account was deleted");
}

// Collects what the handlers need to know about the requester. A missing Host header becomes an
// empty string and a missing cookie an empty optional, so the handlers have to test the cookies
// before using them.
AuthService::Caller AuthService::caller_of(const http::Request& request, const std::string& peer) const {
    Caller caller;
    caller.host = header_of(request, field::host).value_or("");
    const auto name = http::host_name_of(caller.host);
    caller.loopback = name && http::is_loopback_name(*name);
    // Loopback is plain HTTP; a public host is reached through TLS in front of this service.
    caller.origin = (caller.loopback ? "http://" : "https://") + caller.host;
    caller.session = cookie_of(request, kSessionCookie);
    caller.browser = cookie_of(request, kBrowserCookie);
    caller.device = cookie_of(request, kDeviceCookie);
    caller.peer = peer;
    return caller;
}

// Used both to set and to clear the cookie: an empty token with an age of 0 makes the browser drop
// it. The last field is off on loopback, in step with the plain HTTP origin worked out in
// caller_of.
std::string AuthService::session_cookie(const std::string& token, std::int64_t max_age_seconds,
                                        const Caller& caller) const {
    return set_cookie({kSessionCookie, token, max_age_seconds, !caller.loopback}, now_ms());
}

std::optional<UserRow> AuthService::session_user(const Caller& caller) {
    if (!caller.session) return std::nullopt;
    const auto now = now_ms();
    // Without a cookie the database is not touched at all. The auth:: prefix is needed because
    // this member function hides the free function of the same name.
    return data_.leased([&](storage::Database& db) { return auth::session_user(db, *caller.session, now); });
}

// An empty result means the path is not one of these, and the request is left for others to
// answer. The slashes in the tests matter: /connect-desktop and /connect-desktop/x match, while
// /connect-desktop-x does not.
std::optional<http::Response> AuthService::respond(const http::Request& request, const std::string& peer) {
    const auto path = path_of(request.target());
    const bool api_path = path.starts_with("/api/auth/");
    const bool connect_path = path == "/connect-desktop" || path.starts_with("/connect-desktop/");
    if (!api_path && !connect_path) return std::nullopt;
    const auto caller = caller_of(request, peer);
    try {
        return api_path ? api(request, caller, path) : connect(request, caller, path);
    } catch (const std::exception& error) {
        // The details go to the log only. The client gets a general message in the form it
        // expects, JSON under /api/auth/ and a page for the browser step.
        log::error(std::string("authentication request failed: ") + error.what());
        if (api_path) return message(request, 500, ErrorCode::internal, "Internal server error");
        return html_response(request, 500,
                             render_message("エラーが発生しました", "しばらくしてからもう一度お試しください。", false));
    }
}

// Paths are compared whole, so a trailing slash already leads to the 404. A known path with the
// wrong method is told which method it takes.
AuthService::Answer AuthService::api(const http::Request& request, const Caller& caller, std::string_view path) {
    const auto method = request.method();
    if (path == "/api/auth/session") {
        return method == verb::get ? api_session(request, caller) : method_not_allowed(request, "GET");
    }
    if (path == "/api/auth/token") {
        return method == verb::get ? api_token(request, caller) : method_not_allowed(request, "GET");
    }
    if (path == "/api/auth/sign-out") {
        return method == verb::post ? api_sign_out(request, caller) : method_not_allowed(request, "POST");
    }
    if (path == "/api/auth/one-time-token/verify") {
        return method == verb::post ? api_verify(request, caller) : method_not_allowed(request, "POST");
    }
    return message(request, 404, ErrorCode::not_found, "Not found");
}

// Always read from the database: there is no cache to bypass, and "?fresh=1" is accepted
// for clients that ask for that.
AuthService::Answer AuthService::api_session(const http::Request& request, const Caller& caller) {
    const auto user = session_user(caller);
    // Having no session is a normal answer here, 200 with null, unlike api_token, which replies
    // 401.
    auto answer = json_response(request, 200, user ? Json{{"user", user_json(*user)}} : Json(nullptr));
    // A cookie that leads to no user is cleared, so the browser stops sending it. A request that
    // came without one gets no cookie header.
    if (caller.session && !user) add_cookie(answer, session_cookie("", 0, caller));
    return answer;
}

AuthService::Answer AuthService::api_token(const http::Request& request, const Caller& caller) {
    const auto user = session_user(caller);
    if (!user) return message(request, 401, ErrorCode::not_authenticated, "Not signed in");
    // session_user() returns a user only when the session cookie is present, so it can be
    // dereferenced here. The token carries the session's id, which is how signing out also ends
    // the tokens issued from it.
    const auto issued = issue_backend_token(signing_key_, {user->id, session_id_of(*caller.session)}, now_ms());
    return json_response(request, 200, Json{{"token", issued.token}, {"expiresAt", issued.expires_at_ms}});
}

AuthService::Answer AuthService::api_sign_out(const http::Request& request, const Caller& caller) {
    if (!origin_allowed(request, caller.host, OriginRule::own_or_documents)) {
        return message(request, 403, ErrorCode::forbidden, "This origin may not sign out");
    }
    // Signing out without a session is not an error: the write is skipped, and the answer and the
    // cleared cookie are the same.
    if (caller.session) {
        data_.write(std::nullopt, {"auth_sessions"}, [&](storage::Database& db) { end_session(db, *caller.session); });
    }
    auto answer = json_response(request, 200, Json{{"ok", true}});
    add_cookie(answer, session_cookie("", 0, caller));
    return answer;
}

// Trades a one-time token for a browser session. The checks run from the cheapest on, origin,
// content type, then the shape of the body, so the database is reached only by a well-formed
// request.
AuthService::Answer AuthService::api_verify(const http::Request& request, const Caller& caller) {
    if (!origin_allowed(request, caller.host, OriginRule::own_or_documents)) {
        return message(request, 403, ErrorCode::forbidden, "This origin may not sign in");
    }
    // A JSON body needs a preflight from another origin, which only the documents' origins pass.
    const auto type = header_of(request, field::content_type).value_or("");
    // Only the start is compared, so a charset parameter after the type is accepted.
    if (!type.starts_with("application/json"))
        return message(request, 415, ErrorCode::invalid_message, "The body must be JSON");
    // With exceptions turned off, text that is not JSON parses to a discarded value. That is not
    // an object, so it falls into the 400 below instead of ending as a 500.
    const auto body = Json::parse(request.body(), nullptr, false);
    const auto token = body.is_object() ? body.find("token") : body.end();
    // The object test comes first, since the iterator is meaningful only for an object. A token
    // may have 1 to 256 bytes; 257 is refused.
    if (!body.is_object() || token == body.end() || !token->is_string() || token->get<std::string>().empty() ||
        token->get<std::string>().size() > 256) {
        return message(request, 400, ErrorCode::invalid_message, "The body must be {\"token\": text}");
    }
    // One reading of the clock serves both the token's expiry and the start of the new session.
    const auto now = now_ms();
    struct Redeemed {
        UserRow user;
        NewSession session;
    };
    // Redeeming the token and creating the session happen in one write. An unknown, spent or
    // expired token and a user who no longer exists both leave the result empty, and the client
    // sees the same 401 for either.
    const auto redeemed = data_.write(std::nullopt, {"auth_challenges"}, [&](storage::Database& db) {
        std::optional<Redeemed> result;
        const auto user_id = redeem_one_time_token(db, token->get<std::string>(), now);
        if (!user_id) return result;
        auto user = find_user(db, *user_id);
        if (!user) return result;
        result = Redeemed{std::move(*user), create_session(db, *user_id, now)};
        return result;
    });
    if (!redeemed)
        return message(request, 401, ErrorCode::expired, "ログイン情報の有効期限が切れたか、すでに使われています。");
    auto answer = json_response(request, 200, Json{{"user", user_json(redeemed->user)}});
    // The lifetime is kept in milliseconds and the cookie's age is given in seconds, hence the
    // division by 1000.
    add_cookie(answer, session_cookie(redeemed->session.token, kSessionLifetimeMs / 1000, caller));
    return answer;
}

}  // namespace moradune::server::auth
