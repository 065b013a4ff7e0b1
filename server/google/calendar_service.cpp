/*
 * Connects users' Google accounts and reads their calendars, serving both registered functions and
 * the browser's return from Google's consent page. begin_oauth() stores a sealed verifier under a
 * digest of a random state; respond() takes that row back and lets finish_consent() trade the code
 * for tokens. Google reads made for a stored connection go through with_access(), which picks or
 * renews the token and turns Google's errors into FunctionError. Tokens are sealed by box_ before
 * they are stored, and api_ exists only when the connector is configured. Network calls run
 * between short database calls, so rows are looked up again after them.
 */
#include "google/calendar_service.hpp"

#include "auth/encoding.hpp"
#include "auth/responses.hpp"
#include "google/connection_store.hpp"
#include "log/log.hpp"
#include "storage/ids.hpp"
#include "text/trim.hpp"

#include <algorithm>
#include <chrono>

namespace moradune::server::google {
namespace {

using functions::Args;
using functions::CallContext;
using functions::ErrorCode;
using functions::FunctionError;
using functions::Json;
using functions::Kind;

// The name under which the token key is kept in the database. Under another name a new key would
// be made, and the tokens already sealed could no longer be opened.
constexpr const char* kTokenKeyMeta = "google_token_key";
// Counted in characters after trimming; the check in updateCalendarAppearance and its published
// schema both use it, though the refusal's English text spells out 80 by itself.
constexpr std::size_t kMaxDisplayName = 80;
// A token this close to its end is renewed first, so it does not lapse mid-request.
constexpr std::int64_t kExpiryMarginMs = 60 * 1000;

// Named by writes that touch a connection together with its calendars. A plain token renewal names
// the connections table alone, and writes of consent states name none.
const std::set<std::string> kTables{kConnectionsTable, kCalendarsTable};
// Error details without a "reason". For provider_failed that absence matters:
// consent_failure_status() then answers 502 instead of 400.
const Json kGoogle{{"provider", "google"}};

// Wall-clock milliseconds since the epoch, for the callback, which has no CallContext to take the
// time from. It has to be the same scale as context.now_ms, since begin_oauth() sets the expiry
// from that one.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The database holds only this digest, while the plain state travels in the consent URL. Storing
// and taking a state must both go through here, or the callback finds no row.
std::string state_digest(const std::string& state) { return auth::base64url_encode(auth::sha256(state)); }

// The user's own name wins unless it is blank after trimming: "  Work " is shown as "Work", and "
// " falls back to the calendar's stored name.
std::string shown_name(const CalendarRow& calendar) {
    if (calendar.display_name) {
        auto trimmed = text::trim(*calendar.display_name);
        if (!trimmed.empty()) return trimmed;
    }
    return calendar.name;
}

// Optional fields are left out when unset, not sent as null, and "primary" appears only when true.
// The stored name and colour are sent beside the user's overrides, so the client can tell the two
// apart.
Json calendar_json(const CalendarRow& row) {
    Json calendar{{"_id", row.id},
                  {"googleCalendarId", row.google_calendar_id},
                  {"name", row.name},
                  {"color", row.color},
                  {"visible", row.visible}};
    if (row.primary) calendar["primary"] = true;
    if (row.display_name) calendar["displayName"] = *row.display_name;
    if (row.emoji) calendar["emoji"] = *row.emoji;
    if (row.emoji_svg) calendar["emojiSvg"] = *row.emoji_svg;
    if (row.display_color) calendar["displayColor"] = *row.display_color;
    return calendar;
}

// Both texts are escaped here, so callers pass plain text. The detail can hold an account's
// address that came from Google.
std::string page(const std::string& title, const std::string& detail) {
    return "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>" + auth::html_escape(title) +
           "</title></head><body><h1>" + auth::html_escape(title) + "</h1><p>" + auth::html_escape(detail) +
           "</p></body></html>";
}

// What the callback page says for a refused consent, chosen by the refusal's code: the
// English message is for the log.
std::string consent_failure_text(const FunctionError& error) {
    switch (error.code()) {
        case ErrorCode::expired:
            return "この接続のリンクは期限が切れたか、すでに使われています。アプリからもう一度接続してください。";
        // The limit comes from the details finish_consent() attaches. It is dumped as JSON, so a
        // numeric 3 reads "3" in the sentence; were it absent, the text would say 0.
        case ErrorCode::limit_reached:
            return "接続できるGoogleアカウントは" + error.details().value("limit", Json(0)).dump() +
                   "件までです。ほかのアカウントの接続を解除してからお試しください。";
        case ErrorCode::reauth_required:
            return "Googleのアクセス許可が取り消されました。アプリからもう一度接続してください。";
        case ErrorCode::not_configured: return "このサーバーではGoogleカレンダー連携が設定されていません。";
        case ErrorCode::invalid_message:
            return "Googleからの応答が正しくありません。アプリからもう一度接続してください。";
        default: break;
    }
    // Several refusals share provider_failed, and the "reason" detail tells them apart. "declined"
    // has its own sentence; others, such as "noLastingAccess", get the general one below.
    if (error.details().value("reason", "") == "declined") return "Googleでアクセスが許可されませんでした。";
    return "Googleとのやり取りがうまくいきませんでした。しばらくしてからアプリからもう一度接続してください。";
}

// 502 only when Google itself failed; a refusal of what was sent or granted is 400.
unsigned consent_failure_status(const FunctionError& error) {
    switch (error.code()) {
        case ErrorCode::reauth_required: return 403;
        // A "reason" marks a refusal over the consent itself: {"reason": "declined"} gives 400,
        // while kGoogle alone gives 502.
        case ErrorCode::provider_failed: return error.details().contains("reason") ? 400 : 502;
        default: return 400;
    }
}

// The connection has just been marked "reauth_required": its notice speaks for it from now on.
class ConnectionNeedsReauth : public FunctionError {
public:
    using FunctionError::FunctionError;
};

}  // namespace

// Sets up the Google client if there are settings for it, then the box that seals tokens. The key
// is needed even without a Google client, because disconnect() and the stored rows do not depend
// on one.
CalendarService::CalendarService(sync::DatabaseAccess& data, const GoogleCalendarOptions& options)
    : data_(data), options_(options) {
    if (options_.configured()) {
        api_.emplace(Endpoints{options_.authBase, options_.tokenBase, options_.apiBase}, options_.clientId,
                     options_.clientSecret);
    }
    // A key from the settings takes precedence over the one in the database. Changing which of
    // them applies leaves tokens sealed under the former key unreadable.
    std::string key_text;
    if (options_.tokenKey) {
        key_text = *options_.tokenKey;
    } else {
        // Kept with the data, so that every instance serving it opens the same tokens.
        key_text = data_.leased([](storage::Database& db) {
            // Looking for the key and inserting it happen in one write transaction, so instances
            // starting together agree on one key. The freshly made text counts only if none was
            // stored, and the returned value is the one to use.
            sync::Transaction transaction(db, sync::Transaction::Mode::write);
            auto stored = db.meta_or_insert(kTokenKeyMeta, TokenBox::new_key_text());
            transaction.commit();
            return stored;
        });
    }
    auto key = TokenBox::key_from_text(key_text);
    // A malformed key stops construction. Making a new one here instead would cut off every token
    // sealed before.
    if (!key) throw std::runtime_error("the Google token key is damaged");
    box_ = std::make_unique<TokenBox>(std::move(*key));
}

void CalendarService::set_own_origin(const std::string& origin) { own_origin_ = origin; }

// OAuth requires the code exchange to repeat the redirect address of the consent request.
// begin_oauth() and finish_consent() both ask here, so the address must not change while a consent
// is under way.
std::string CalendarService::redirect_url() const {
    return options_.redirectUrl.value_or(own_origin_ + std::string(kCallbackPath));
}

// Also called for its refusal alone, with the result dropped, where a function must stop early on
// a server without Google settings.
const GoogleApi& CalendarService::api() const {
    if (!api_)
        throw FunctionError(ErrorCode::not_configured, "Google Calendar is not configured on this server", kGoogle);
    return *api_;
}

// Names both tables as read before querying them; they are the same two that the mutations below
// report as written.
Json CalendarService::overview(CallContext& context) const {
    const auto& user = context.user();
    context.read(kConnectionsTable);
    context.read(kCalendarsTable);
    const auto connections = connections_of(context.db, user);
    const auto calendars = calendars_of(context.db, user);
    Json list = Json::array();
    // Calendars are matched to connections in memory, from two queries in all. A connection
    // without calendars still appears, with an empty array.
    for (const auto& connection : connections) {
        Json own = Json::array();
        for (const auto& calendar : calendars) {
            if (calendar.connection_id == connection.id) own.push_back(calendar_json(calendar));
        }
        // The revision goes out as text, so a client that holds JSON numbers as doubles loses no
        // digits of a large one.
        list.push_back({{"_id", connection.id},
                        {"googleEmail", connection.google_email},
                        {"status", connection.status},
                        {"revision", std::to_string(connection.revision)},
                        {"calendars", std::move(own)}});
    }
    return {{"maxAccounts", options_.maxAccounts}, {"connections", std::move(list)}};
}

// The state and the PKCE verifier stay tied to each other through the stored row: Google sees the
// state and the challenge, and the verifier is sent only at the code exchange.
Json CalendarService::begin_oauth(const CallContext& context) {
    const auto& user = context.user();
    // Asked for first, so that an unconfigured server refuses before any state is stored.
    const auto& google = api();
    const auto pkce = make_pkce();
    const auto state = storage::random_token(32);
    // Stored before the address is handed out, so the callback can find it. With a ten-minute
    // lifetime, a consent begun at 1,000,000 ms expires at 1,600,000 ms.
    data_.write(user, {}, [&](storage::Database& db) {
        insert_state(db, state_digest(state), user, box_->seal(pkce.verifier), context.now_ms,
                     context.now_ms + kConsentLifetimeMs);
    });
    return {{"authorizationUrl", consent_url({options_.authBase, google.client_id(), redirect_url(), state,
                                              pkce.challenge, std::nullopt})}};
}

// The path is tested before the method: other paths return nothing, whatever their method, and
// only a non-GET request for the callback itself is answered with "method not allowed".
std::optional<http::Response> CalendarService::respond(const http::Request& request) {
    const auto target = std::string_view(request.target());
    if (auth::path_of(target) != kCallbackPath) return std::nullopt;
    if (request.method() != http::beast_http::verb::get) return auth::method_not_allowed(request, "GET");
    const auto query = auth::query_of(target).value_or(auth::FormFields{});
    // A missing field and an empty one look alike here, and both count as absent in the checks
    // that follow.
    const auto field = [&](const char* name) {
        const auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    const std::string failed = "Googleカレンダーを接続できませんでした";
    if (!field("error").empty()) {
        // The user declined or Google refused; the consent request is spent either way.
        if (!field("state").empty()) {
            // The taken row is dropped unread. Taking it keeps the same state from being used with
            // a code later.
            data_.write(std::nullopt, {},
                        [&](storage::Database& db) { take_state(db, state_digest(field("state")), now_ms()); });
        }
        // Google's error word goes only into the English message, not onto the page; the
        // "declined" reason is what selects the page's text.
        const FunctionError declined(ErrorCode::provider_failed, "Google: " + field("error"),
                                     {{"provider", "google"}, {"reason", "declined"}});
        return auth::html_response(request, 400, page(failed, consent_failure_text(declined)));
    }
    // The particular handlers must come before the one for std::exception, or a refusal with its
    // own text and status would turn into the general 502.
    try {
        const auto email = finish_consent(field("code"), field("state"), now_ms());
        return auth::html_response(
            request, 200,
            page("Googleカレンダーを接続しました", email + " ― このページを閉じてアプリに戻ってください。"));
    } catch (const FunctionError& error) {
        log::warn(std::string("a Google Calendar connection was refused: ") + error.what());
        return auth::html_response(request, consent_failure_status(error), page(failed, consent_failure_text(error)));
    } catch (const ReauthRequired& error) {
        log::warn(std::string("a Google Calendar connection was refused: ") + error.what());
        const FunctionError refused(ErrorCode::reauth_required, error.what(), kGoogle);
        return auth::html_response(request, 403, page(failed, consent_failure_text(refused)));
    } catch (const std::exception& error) {
        log::warn(std::string("a Google Calendar connection failed: ") + error.what());
        const FunctionError failure(ErrorCode::provider_failed, error.what(), kGoogle);
        return auth::html_response(request, 502, page(failed, consent_failure_text(failure)));
    }
}

// Returns the account's address; respond() builds the page around it. The user comes from the
// stored state, since the callback has no CallContext to name a caller.
std::string CalendarService::finish_consent(const std::string& code, const std::string& state, std::int64_t now) {
    if (code.empty() || state.empty())
        throw FunctionError(ErrorCode::invalid_message, "the answer from Google is incomplete");
    // Taken in a write of its own, before Google is contacted. If the exchange fails later the
    // link stays spent, and the user has to start again from the app.
    const auto pending =
        data_.write(std::nullopt, {}, [&](storage::Database& db) { return take_state(db, state_digest(state), now); });
    if (!pending)
        throw FunctionError(ErrorCode::expired,
                            "this sign-in link has expired or was already used; please start again");
    // Opening fails when the row was sealed under a different key, for example after the key
    // setting changed mid-consent. Without the verifier Google would reject the code, so this ends
    // like an expired link.
    const auto verifier = box_->open(pending->verifier_sealed);
    if (!verifier) throw FunctionError(ErrorCode::expired, "this sign-in link cannot be checked; please start again");
    const auto& google = api();
    const auto grant = google.exchange_code(code, *verifier, redirect_url(), now);
    const auto calendars = google.calendar_list(grant.access_token);
    // Google uses the account's address as the id of its primary calendar, so no separate profile
    // request is needed. Without a primary calendar the connection would have no address to be
    // found by.
    const auto primary = std::find_if(calendars.begin(), calendars.end(), [](const auto& c) { return c.primary; });
    if (primary == calendars.end()) throw CalendarApiError("Google did not name the account's main calendar");
    const auto& email = primary->id;
    const auto& user = pending->user_id;
    data_.write(user, kTables, [&](storage::Database& db) {
        // Reconnecting a known address updates its row and skips the limit. With a limit of 3 and
        // three accounts connected, any of those can be renewed, but a fourth is refused.
        auto existing = connection_by_email(db, user, email);
        if (!existing) {
            if (connections_of(db, user).size() >= static_cast<std::size_t>(options_.maxAccounts)) {
                throw FunctionError(
                    ErrorCode::limit_reached,
                    "at most " + std::to_string(options_.maxAccounts) + " Google accounts can be connected",
                    {{"limit", options_.maxAccounts}, {"what", "googleAccounts"}});
            }
            // A new connection needs a refresh token, because access_token() could not renew it
            // once the first access token ran out. An existing connection may go on without a new
            // one.
            if (!grant.refresh_token)
                throw FunctionError(ErrorCode::provider_failed, "Google granted no lasting access; please start again",
                                    {{"provider", "google"}, {"reason", "noLastingAccess"}});
            // Filled by position, so the values must follow the field order of ConnectionRow. The
            // revision starts at 1; later changes go through bump_revision().
            ConnectionRow row{storage::new_id(),
                              user,
                              email,
                              "connected",
                              1,
                              box_->seal(grant.access_token),
                              grant.expires_at_ms,
                              box_->seal(*grant.refresh_token)};
            insert_connection(db, row, now);
            replace_calendars(db, user, row.id, calendars);
            return;
        }
        // Google may leave the refresh token out of a repeated grant; store_tokens() is then told
        // that there is none to store.
        store_tokens(db, user, existing->id, box_->seal(grant.access_token), grant.expires_at_ms,
                     grant.refresh_token ? std::optional(box_->seal(*grant.refresh_token)) : std::nullopt);
        // Ends a "reauth_required" status, which would otherwise make list_visible_events() go on
        // skipping this connection.
        set_status(db, user, existing->id, "connected");
        replace_calendars(db, user, existing->id, calendars);
        bump_revision(db, user, existing->id);
    });
    return email;
}

// From here on list_visible_events() passes the connection over, until a new consent or a
// successful refresh_calendars() sets it back to "connected".
void CalendarService::mark_reauth(const ConnectionRow& connection) {
    data_.write(connection.user_id, kTables,
                [&](storage::Database& db) { set_status(db, connection.user_id, connection.id, "reauth_required"); });
}

// Gives the stored token while it has more than a minute left. For an expiry of 1,000,000 ms it is
// reused at 930,000 but renewed at 940,000, since exactly one minute is not enough. A token that
// cannot be opened is renewed as well.
std::string CalendarService::access_token(const ConnectionRow& connection, std::int64_t now, bool force) {
    if (!force && connection.access_expires_at > now + kExpiryMarginMs) {
        if (auto token = box_->open(connection.access_token_sealed)) return *token;
    }
    const auto refresh = connection.refresh_token_sealed ? box_->open(*connection.refresh_token_sealed) : std::nullopt;
    // Thrown as ReauthRequired, as only a new consent can supply a refresh token; with_access()
    // then marks the connection.
    if (!refresh) throw ReauthRequired("Google access has no refresh token (invalid_grant)");
    const auto grant = api().refresh(*refresh, now);
    // Only the stored row gets the new token. The caller's `connection` keeps the old one, so it
    // must be read again before another request.
    data_.write(connection.user_id, {kConnectionsTable}, [&](storage::Database& db) {
        store_tokens(db, connection.user_id, connection.id, box_->seal(grant.access_token), grant.expires_at_ms,
                     grant.refresh_token ? std::optional(box_->seal(*grant.refresh_token)) : std::nullopt);
    });
    return grant.access_token;
}

// The deduced return type needs this definition ahead of its first use, so keep it above
// refresh_calendars(). `call` may run twice and must bear repeating.
template <class Call>
auto CalendarService::with_access(const ConnectionRow& connection, std::int64_t now, Call&& call) {
    try {
        // The inner try handles the first refusal only. An AccessExpired thrown by the second
        // attempt leaves the inner handler and reaches the outer one, so there is no third
        // attempt.
        try {
            return call(access_token(connection, now, false));
        } catch (const AccessExpired&) {
            return call(access_token(connection, now, true));
        }
    } catch (const ReauthRequired& error) {
        // Marked before throwing, because ConnectionNeedsReauth promises its handlers that the
        // status is already stored.
        mark_reauth(connection);
        throw ConnectionNeedsReauth(ErrorCode::reauth_required, error.what(), kGoogle);
    } catch (const AccessExpired&) {
        throw FunctionError(ErrorCode::provider_failed, "Google refused the renewed access token", kGoogle);
    } catch (const CalendarApiError& error) {
        throw FunctionError(ErrorCode::provider_failed, error.what(), kGoogle);
    } catch (const CalendarFormatError& error) {
        throw FunctionError(ErrorCode::provider_failed, error.what(), kGoogle);
    }
}

Json CalendarService::refresh_calendars(const CallContext& context, const std::string& connection_id) {
    const auto& user = context.user();
    // Called only for its refusal, so an unconfigured server says so before the connection is
    // looked up.
    api();
    const auto connection = data_.leased([&](storage::Database& db) { return connection_of(db, user, connection_id); });
    if (!connection) functions::refuse_not_found("googleConnection", "Google connection not found");
    const auto calendars =
        with_access(*connection, context.now_ms, [&](const std::string& token) { return api().calendar_list(token); });
    data_.write(user, kTables, [&](storage::Database& db) {
        if (!connection_of(db, user, connection_id)) return;  // disconnected meanwhile
        replace_calendars(db, user, connection_id, calendars);
        // A successful read shows that the access works, so an earlier "reauth_required" is lifted
        // here too.
        set_status(db, user, connection_id, "connected");
        bump_revision(db, user, connection_id);
    });
    return nullptr;
}

// Does not call api(), so an account can be disconnected even after the Google settings were
// removed; Google is then simply not told.
Json CalendarService::disconnect(const CallContext& context, const std::string& connection_id) {
    const auto& user = context.user();
    const auto connection = data_.leased([&](storage::Database& db) { return connection_of(db, user, connection_id); });
    if (!connection) functions::refuse_not_found("googleConnection", "Google connection not found");
    if (api_) {
        // Revoking the refresh token ends the access tokens made from it too.
        const auto sealed = connection->refresh_token_sealed.value_or(connection->access_token_sealed);
        // Telling Google is an attempt, not a condition: if the token cannot be opened or the
        // revocation returns false, a warning is logged and the connection is deleted all the
        // same.
        if (const auto token = box_->open(sealed); !token || !api_->revoke(*token)) {
            log::warn("Google could not be told to forget a disconnected account's access");
        }
    }
    data_.write(user, kTables, [&](storage::Database& db) { delete_connection(db, user, connection_id); });
    return nullptr;
}

Json CalendarService::list_visible_events(const CallContext& context, std::int64_t time_min, std::int64_t time_max) {
    const auto& user = context.user();
    // Checked before any database or network work. The limit is divided by the 86,400,000 ms of a
    // day, so the caller learns it in days.
    if (const auto problem = range_problem(time_min, time_max))
        throw FunctionError(
            ErrorCode::invalid_argument, *problem,
            {{"argument", "timeMax"}, {"problem", "inconsistent"}, {"maxDays", kMaxRangeMs / (24 * 60 * 60 * 1000)}});
    // Both lists come from one lease, which is over before the first request to Google.
    const auto [connections, calendars] = data_.leased([&](storage::Database& db) {
        return std::pair{connections_of(db, user), calendars_of(db, user)};
    });
    // Each connection and each calendar fails on its own: a calendar the user lost access to, a
    // time-out or a malformed event leaves the other calendars' events standing.
    Json events = Json::array();
    Json failed = Json::array();
    for (const auto& connection : connections) {
        if (connection.status == "reauth_required") continue;  // its notice asks the user already
        std::vector<CalendarLook> looks;
        for (const auto& calendar : calendars) {
            if (calendar.connection_id != connection.id || !calendar.visible) continue;
            looks.push_back({connection.id, calendar.google_calendar_id, shown_name(calendar),
                             calendar.display_color.value_or(calendar.color), calendar.emoji});
        }
        // A connection with nothing visible costs no request, not even the one for colours.
        if (looks.empty()) continue;
        // Asked only once there is something to read from Google. A user without visible Google
        // calendars thus still gets the other sources' events on an unconfigured server, while
        // here the refusal ends the whole call.
        api();
        const auto report = [&](const CalendarLook& look, const FunctionError& error) {
            log::warn(std::string("a Google calendar could not be read: ") + error.what());
            failed.push_back({{"connectionId", connection.id},
                              {"connectionName", connection.google_email},
                              {"calendarId", look.calendar_id},
                              {"calendarName", look.name},
                              {"message", error.what()},
                              {"code", functions::code_name(error.code())},
                              {"details", error.details()}});
        };
        // Fetched once per connection and handed to each events() call. If that fails, none of its
        // calendars is read and each is reported with the same error.
        std::map<std::string, std::string> colours;
        try {
            colours = with_access(connection, context.now_ms,
                                  [&](const std::string& token) { return api().event_colors(token); });
        } catch (const ConnectionNeedsReauth&) {
            continue;
        } catch (const FunctionError& error) {
            for (const auto& look : looks) report(look, error);
            continue;
        }
        for (const auto& look : looks) {
            // Read again: a token renewed by the call before is in the row now, not in `connection`.
            const auto renewed =
                data_.leased([&](storage::Database& db) { return connection_of(db, user, connection.id); });
            if (!renewed) break;  // disconnected meanwhile
            try {
                auto list = with_access(*renewed, context.now_ms, [&](const std::string& token) {
                    return api().events(token, look, time_min, time_max, colours);
                });
                for (auto& event : list) events.push_back(std::move(event));
            } catch (const ConnectionNeedsReauth&) {
                // The remaining calendars share the same access and would fail too. Events already
                // gathered from this connection stay in the answer.
                break;
            } catch (const FunctionError& error) {
                report(look, error);
            }
        }
    }
    // Runs even when the user has no Google connection. No handler surrounds it, so a source
    // should append its failures to `failed`: an exception would lose the whole answer.
    for (const auto& source : sources_) source(context, time_min, time_max, events, failed);
    return {{"events", std::move(events)}, {"failedCalendars", std::move(failed)}};
}

// Sources run in the order they were added, after the Google calendars, so their events come last
// in the list.
void CalendarService::add_event_source(EventSource source) { sources_.push_back(std::move(source)); }

// Several handlers keep a reference to `service`, which must therefore outlive the registry's use
// of them. The two calendar mutations need no service and work on context.db directly.
void register_google_functions(functions::Registry& registry, CalendarService& service) {
    using namespace functions::schema;
    using functions::ErrorCode;
    using functions::optional;
    using functions::required;
    const auto connection = required("connectionId", id(), "the Google connection");
    const std::vector<ErrorCode> google_refusals{ErrorCode::not_found, ErrorCode::not_configured,
                                                 ErrorCode::reauth_required, ErrorCode::provider_failed};
    registry.add("googleCalendar.overview", Kind::query,
                 [&service](CallContext& context, const Json& args) {
                     // Built for what its constructor checks against the empty list of names; no
                     // value is read from it.
                     Args checked(args, {});
                     return service.overview(context);
                 },
                 {"The caller's Google connections with their calendars, and how many may be connected.",
                  {},
                  record("CalendarOverview"),
                  {}});
    registry.add(
        "googleCalendar.setCalendarVisible", Kind::mutation,
        [](CallContext& context, const Json& args) {
            Args checked(args, {"calendarId", "visible"});
            const auto id = checked.string("calendarId");
            const bool visible = checked.boolean("visible");
            // The calendar is looked up together with the calling user, and a false result is
            // answered as not found.
            if (!set_visible(context.db, context.user(), id, visible))
                functions::refuse_not_found("calendar", "Calendar not found");
            context.wrote(kCalendarsTable);
            context.wrote(kConnectionsTable);
            return Json(nullptr);
        },
        {"Shows or hides one connected calendar's events.",
         {required("calendarId", id(), "the connected calendar"), required("visible", boolean(), "shown or not")},
         nothing(),
         {ErrorCode::not_found}});
    registry.add(
        "googleCalendar.updateCalendarAppearance", Kind::mutation,
        [](CallContext& context, const Json& args) {
            Args checked(args, {"calendarId", "displayName", "emoji", "emojiSvg", "displayColor"});
            const auto id = checked.string("calendarId");
            // Starts empty and is stored as a whole, so a field the caller omits is reset, not
            // kept. To change only the emoji, a client must send the other fields again.
            Appearance appearance;
            if (auto name = checked.optional_string("displayName")) {
                auto trimmed = text::trim(*name);
                // Measured after trimming, so surrounding blanks do not count: 80 letters with two
                // spaces around them pass.
                if (functions::character_count(trimmed) > kMaxDisplayName) {
                    checked.refuse("displayName", "tooLong", "must be at most 80 characters",
                                   {{"maxCharacters", kMaxDisplayName}});
                }
                // A blank name leaves the field unset, which brings back Google's name instead of
                // storing an empty one.
                if (!trimmed.empty()) appearance.display_name = std::move(trimmed);
            }
            if (checked.has("emoji")) appearance.emoji = checked.nonempty_text("emoji", functions::limits::kName);
            appearance.emoji_svg = checked.optional_text("emojiSvg", functions::limits::kPicture);
            appearance.display_color = checked.optional_colour("displayColor");
            if (!set_appearance(context.db, context.user(), id, appearance))
                functions::refuse_not_found("calendar", "Calendar not found");
            context.wrote(kCalendarsTable);
            context.wrote(kConnectionsTable);
            return Json(nullptr);
        },
        {"Sets how a connected calendar looks here; fields left out go back to Google's.",
         {required("calendarId", id(), "the connected calendar"),
          optional("displayName", functions::schema::text(kMaxDisplayName),
                   "the name shown (trimmed; empty: Google's)"),
          optional("emoji", nonempty_text(functions::limits::kName), "the name of its emoji"),
          optional("emojiSvg", functions::schema::text(functions::limits::kPicture), "the emoji's picture, SVG text"),
          optional("displayColor", colour(), "the colour shown")},
         nothing(),
         {ErrorCode::not_found}});
    registry.add("googleCalendarActions.beginOAuth", Kind::action,
                 [&service](CallContext& context, const Json& args) {
                     Args checked(args, {});
                     return service.begin_oauth(context);
                 },
                 {"Starts connecting a Google account: answers the consent page's address, which comes back to "
                  "/api/google/callback.",
                  {},
                  object({required("authorizationUrl", {{"type", "string"}}, "Google's consent page for the browser")}),
                  {ErrorCode::not_configured}});
    registry.add("googleCalendarActions.refreshCalendars", Kind::action,
                 [&service](CallContext& context, const Json& args) {
                     Args checked(args, {"connectionId"});
                     return service.refresh_calendars(context, checked.string("connectionId"));
                 },
                 {"Reads a connection's calendar list from Google again.", {connection}, nothing(), google_refusals});
    // Declares no provider_failed, because a failed revocation is only logged and never refuses
    // the call.
    registry.add("googleCalendarActions.disconnect", Kind::action,
                 [&service](CallContext& context, const Json& args) {
                     Args checked(args, {"connectionId"});
                     return service.disconnect(context, checked.string("connectionId"));
                 },
                 {"Disconnects a Google account; Google is asked to forget the access.",
                  {connection},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add(
        "googleCalendarActions.listVisibleEvents", Kind::action,
        [&service](CallContext& context, const Json& args) {
            Args checked(args, {"timeMin", "timeMax"});
            // Read in a statement of its own, so when both instants are malformed the refusal
            // concerns `timeMin` first.
            const auto time_min = checked.instant("timeMin");
            return service.list_visible_events(context, time_min, checked.instant("timeMax"));
        },
        {"The events of every visible Google and subscribed calendar in a range of at most 57 days; Google "
         "connections that need a new consent are left out.",
         {required("timeMin", instant(), "start of the range"),
          required("timeMax", instant(), "end of the range; after `timeMin`, at most 57 days later")},
         object(
             {required("events", functions::schema::list(record("GoogleEvent")),
                       "the events, calendar by calendar; a subscribed calendar's also carry `provider`: "
                       "\"publishedCalendar\""),
              required("failedCalendars",
                       functions::schema::list(object(
                           {required("connectionId", id(), "its Google connection or subscription"),
                            required("connectionName", {{"type", "string"}}, "the account, or the subscribed address"),
                            required("calendarId", {{"type", "string"}}, "Google's calendar id, or the subscription's"),
                            required("calendarName", {{"type", "string"}}, "the name shown"),
                            required("message", {{"type", "string"}}, "why, in English"),
                            required("code", {{"type", "string"}}, "why, as an error code"),
                            required("details", {{"type", "object"}}, "the code's details")})),
                       "calendars that could not be read this time; the others' events still come")}),
         google_refusals});
}

}  // namespace moradune::server::google
