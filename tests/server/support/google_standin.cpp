/*
 * Answers Google's sign-in, token, revocation and Calendar requests from memory on a loopback HTTP
 * server, so tests need no outside network. A client goes through the OAuth steps: the
 * authorization request yields a code tied to a PKCE challenge, the token request trades it for
 * random tokens, and calendar calls are checked against the access tokens issued. One mutex guards
 * the account, the tokens, the fault switches and the counters. The request handler and the public
 * setters and getters take it, so a test can change the behaviour between two requests of a
 * running service.
 */
#include "google_standin.hpp"

#include "auth/encoding.hpp"
#include "google/calendar_json.hpp"
#include "storage/ids.hpp"

#include "loopback_http_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <optional>

namespace moradune::testing {
namespace {

namespace bhttp = boost::beast::http;
using Json = nlohmann::json;
using Response = LoopbackHttpServer::Response;

constexpr const char* kScope = "https://www.googleapis.com/auth/calendar.readonly";
constexpr std::int64_t kDayMs = 86400000;

constexpr auto json = LoopbackHttpServer::json;

// Builds the error body of Google's APIs. The extra braces around `reason` make "errors" an array
// holding one object.
Response api_error(unsigned status, const std::string& reason, const std::string& message) {
    return json(status, {{"error", {{"code", status}, {"message", message}, {"errors", {{{"reason", reason}}}}}}});
}

// Google writes event times in the calendar's own offset; +09:00 here, to be read back exactly.
std::string tokyo_time(std::int64_t ms) {
    // Shifts the instant by nine hours, formats it as if it were UTC, then keeps the 19 characters
    // up to the seconds and attaches the offset. 01:00 UTC becomes 10:00+09:00, the same instant.
    auto text = server::google::format_rfc3339(ms + 9 * 3600 * 1000);
    return text.substr(0, 19) + "+09:00";
}

// Midnight UTC of a YYYY-MM-DD date; text that cannot be parsed, such as an empty date, gives 0.
std::int64_t date_ms(const std::string& date) { return server::google::parse_rfc3339(date + "T00:00:00Z").value_or(0); }

std::string utc_date(std::int64_t ms) { return server::google::format_rfc3339(ms).substr(0, 10); }

// What the token request must match before a code is honoured.
struct Grant {
    std::string redirect_uri;
    std::string code_challenge;
};

}  // namespace

// Places the events relative to `now_ms`, so they stay close to the present whenever the tests
// run.
StandinAccount sample_account(std::int64_t now_ms) {
    // For example, 90000000 ms is 01:00 on the second day; the remainder is 3600000, which leaves
    // 86400000.
    const std::int64_t today = now_ms - now_ms % kDayMs;  // UTC midnight
    StandinAccount account;
    account.calendars = {{"standin@example.com", "standin@example.com", "#9fe1e7", true},
                         {"family@group.calendar.google.com", "家族", "#f691b2", false}};
    // The trip is an all-day event with dates instead of times. Its end date is exclusive: from
    // tomorrow to three days from today covers two days. The review has a colour id that the
    // colours answer also lists.
    account.events = {
        {"standin@example.com", "standup", "朝会", today + 1 * 3600000, today + 2 * 3600000, {}, {}, {}, {}},
        {"standin@example.com",
         "review",
         "レビュー",
         today + 5 * 3600000,
         today + 6 * 3600000,
         {},
         {},
         "11",
         "tentative"},
        {"family@group.calendar.google.com",
         "trip",
         "旅行",
         {},
         {},
         utc_date(today + kDayMs),
         utc_date(today + 3 * kDayMs),
         {},
         {}},
        {"family@group.calendar.google.com",
         "dinner",
         "夕食",
         today + 10 * 3600000,
         today + 11 * 3600000,
         {},
         {},
         {},
         {}},
    };
    return account;
}

// State behind the public class. The methods here expect the mutex to be held already, which
// answer() sees to.
struct GoogleStandin::Impl {
    std::string client_id;
    std::string client_secret;

    mutable std::mutex mutex;
    StandinAccount account;
    // One calendar a page makes the two sample calendars span two pages, so a client has to follow
    // page tokens even with the defaults.
    int calendars_per_page = 1;
    int events_per_page = 2;
    bool refuse_refresh = false;
    bool without_scope = false;
    // Used up by one authorised calendar call.
    OneOff next_fault = OneOff::none;
    std::set<std::string> gone_calendars;
    std::map<std::string, Grant> grants;  // by code
    std::set<std::string> access_tokens;  // valid ones
    std::set<std::string> refresh_tokens;
    std::map<std::string, std::string> last_authorization;
    std::vector<std::string> revoked;
    int refreshes = 0;
    int calendar_calls = 0;

    std::optional<LoopbackHttpServer> http;  // last: stopped before the state it answers from

    // Issues a fresh access token, plus a refresh token for a code exchange. A refresh gets no new
    // refresh token, so the client has to keep the one it has.
    Json token_reply(bool with_refresh) {
        auto access = "ya29." + server::storage::random_token(12);
        access_tokens.insert(access);
        // "expires_in" is just reported: a token stays valid until it is revoked or
        // expire_access_tokens() clears the set.
        Json reply{{"access_token", access},
                   {"token_type", "Bearer"},
                   {"expires_in", 3599},
                   {"scope", without_scope ? std::string("openid email") : std::string(kScope)}};
        if (with_refresh) {
            auto refresh = "1//" + server::storage::random_token(12);
            refresh_tokens.insert(refresh);
            reply["refresh_token"] = refresh;
        }
        return reply;
    }

    Response token(const bhttp::request<bhttp::string_body>& request) {
        // An unreadable body counts as an empty form, and an absent field reads as an empty
        // string, so both run into the ordinary checks below.
        const auto form = server::auth::parse_form(request.body()).value_or(server::auth::FormFields{});
        const auto get = [&](const char* name) {
            const auto found = form.find(name);
            return found == form.end() ? std::string() : found->second;
        };
        if (get("client_id") != client_id || get("client_secret") != client_secret) {
            return json(401, {{"error", "invalid_client"}});
        }
        if (get("grant_type") == "authorization_code") {
            const auto grant = grants.find(get("code"));
            // The code must be known, come with the redirect URI it was issued for, and be
            // accompanied by the verifier whose SHA-256 hash, in base64url, equals the stored
            // challenge.
            if (grant == grants.end() || grant->second.redirect_uri != get("redirect_uri") ||
                server::auth::base64url_encode(server::auth::sha256(get("code_verifier"))) !=
                    grant->second.code_challenge) {
                return json(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
            }
            // A code works once: a second exchange finds no grant. A refused exchange leaves the
            // grant in place.
            grants.erase(grant);
            return json(200, token_reply(true));
        }
        if (get("grant_type") == "refresh_token") {
            // Counted before the check, so refused refreshes are included.
            ++refreshes;
            if (refuse_refresh || !refresh_tokens.contains(get("refresh_token"))) {
                return json(400,
                            {{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}});
            }
            return json(200, token_reply(false));
        }
        return json(400, {{"error", "unsupported_grant_type"}});
    }

    Response authorize(const std::string& target) {
        const auto query = server::auth::query_of(target).value_or(server::auth::FormFields{});
        last_authorization.clear();
        for (const auto& [name, value] : query) last_authorization[name] = value;
        // An absent parameter reads as empty text, and operator[] leaves an empty entry for it in
        // the map that last_authorization() returns.
        const auto get = [&](const char* name) { return last_authorization[name]; };
        // Requires what the service's flow relies on: a code response, an S256 challenge, and
        // offline access, which is how Google is asked for a refresh token.
        if (get("client_id") != client_id || get("response_type") != "code" || get("code_challenge_method") != "S256" ||
            get("code_challenge").empty() || get("redirect_uri").empty() || get("access_type") != "offline") {
            return json(400, {{"error", "invalid_request"}});
        }
        const auto code = "4/" + server::storage::random_token(16);
        grants[code] = Grant{get("redirect_uri"), get("code_challenge")};
        // Redirects at once, with no consent page. 11 is HTTP/1.1 in Beast's notation. The state
        // goes back unchanged so that the client can match the answer to its request.
        Response response{bhttp::status::found, 11};
        response.set(bhttp::field::location,
                     get("redirect_uri") + "?state=" + server::auth::percent_encode(get("state")) + "&code=" +
                         server::auth::percent_encode(code) + "&scope=" + server::auth::percent_encode(kScope));
        return response;
    }

    // Cuts one page out of `items`. The page token is the index of the next item in decimal: with
    // three items and two a page, the first answer holds items 0 and 1 and the token "2", the
    // second holds item 2 and no token, which ends the list.
    template <class Item>
    Json page_of(const std::vector<Item>& items, const server::auth::FormFields& query, int per_page,
                 const std::function<Json(const Item&)>& to_json) {
        std::size_t start = 0;
        if (const auto token = query.find("pageToken"); token != query.end()) {
            start = static_cast<std::size_t>(std::stoul(token->second));
        }
        Json page{{"kind", "calendar#list"}, {"items", Json::array()}};
        const auto end = std::min(items.size(), start + static_cast<std::size_t>(per_page));
        for (auto i = start; i < end; ++i) page["items"].push_back(to_json(items[i]));
        if (end < items.size()) page["nextPageToken"] = std::to_string(end);
        return page;
    }

    Response calendar_api(const bhttp::request<bhttp::string_body>& request, const std::string& target) {
        // Counts calls that are then turned away as well.
        ++calendar_calls;
        const auto bearer = std::string(request[bhttp::field::authorization]);
        // 7 is the length of "Bearer ".
        if (!bearer.starts_with("Bearer ") || !access_tokens.contains(bearer.substr(7))) {
            return api_error(401, "authError", "Request had invalid authentication credentials.");
        }
        // Taken after the token check, so a call answered with 401 does not use up the fault. The
        // exchange resets it, and the client's retry then gets a normal answer.
        const auto fault = std::exchange(next_fault, OneOff::none);
        if (fault == OneOff::rate_limited) {
            auto response = api_error(429, "rateLimitExceeded", "Rate Limit Exceeded");
            response.set(bhttp::field::retry_after, "7");
            return response;
        }
        if (fault == OneOff::server_error) return api_error(503, "backendError", "Backend Error");
        if (fault == OneOff::insufficient_scope) {
            return api_error(403, "insufficientPermissions", "Request had insufficient authentication scopes.");
        }
        const auto path = std::string(server::auth::path_of(target));
        const auto query = server::auth::query_of(target).value_or(server::auth::FormFields{});
        if (path == "/calendar/v3/users/me/calendarList") {
            return json(200, page_of<StandinCalendar>(account.calendars, query, calendars_per_page, [](const auto& c) {
                            Json item{{"kind", "calendar#calendarListEntry"},
                                      {"id", c.id},
                                      {"summary", c.summary},
                                      {"backgroundColor", c.background_color},
                                      {"foregroundColor", "#000000"},
                                      {"accessRole", "owner"}};
                            if (c.primary) item["primary"] = true;
                            return item;
                        }));
        }
        if (path == "/calendar/v3/colors") {
            return json(200, {{"kind", "calendar#colors"},
                              {"calendar", {{"1", {{"background", "#ac725e"}, {"foreground", "#1d1d1d"}}}}},
                              {"event",
                               {{"11", {{"background", "#DC2127"}, {"foreground", "#1d1d1d"}}},
                                {"5", {{"background", "#fbd75b"}, {"foreground", "#1d1d1d"}}}}}});
        }
        const std::string prefix = "/calendar/v3/calendars/";
        if (path.starts_with(prefix) && path.ends_with("/events")) {
            // The calendar id is a percent-encoded path segment between the prefix and "/events",
            // which is 7 characters long. Having no "=", it parses as a single field whose name is
            // the decoded id: "x%23y" gives "x#y".
            const auto calendar = server::auth::parse_form(path.substr(prefix.size(), path.size() - prefix.size() - 7));
            const auto get = [&](const char* name) {
                const auto found = query.find(name);
                return found == query.end() ? std::string() : found->second;
            };
            const auto from = server::google::parse_rfc3339(get("timeMin"));
            const auto to = server::google::parse_rfc3339(get("timeMax"));
            // Refuses a request that does not ask for expanded single events sorted by start time,
            // since the answer below is built in just that shape.
            if (!calendar || calendar->size() != 1 || !from || !to || get("singleEvents") != "true" ||
                get("orderBy") != "startTime") {
                return api_error(400, "badRequest", "Bad Request");
            }
            const auto calendar_id = calendar->begin()->first;
            if (gone_calendars.contains(calendar_id)) return api_error(404, "notFound", "Not Found");
            std::vector<StandinEvent> chosen;
            for (const auto& event : account.events) {
                if (event.calendar_id != calendar_id) continue;
                // All-day events carry no milliseconds, so their dates count from midnight UTC.
                const auto start = event.start_ms.value_or(date_ms(event.start_date.value_or("")));
                const auto end = event.end_ms.value_or(date_ms(event.end_date.value_or("")));
                // Keeps events that overlap the window. One from 01:00 to 02:00 is left out when
                // the window starts at 02:00, as is one that starts exactly at its end.
                if (start < *to && end > *from) chosen.push_back(event);
            }
            // Page tokens are indexes into this list, which is rebuilt for each request. The
            // stable sort keeps events with equal starts in the account's order, so pages neither
            // repeat nor skip one while the events stay the same.
            std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
                return a.start_ms.value_or(date_ms(a.start_date.value_or(""))) <
                       b.start_ms.value_or(date_ms(b.start_date.value_or("")));
            });
            return json(200, page_of<StandinEvent>(chosen, query, events_per_page, [](const StandinEvent& e) {
                            Json item{{"kind", "calendar#event"},
                                      {"id", e.id},
                                      {"status", e.status.value_or("confirmed")},
                                      {"summary", e.summary},
                                      {"htmlLink", "https://www.google.com/calendar/event?eid=" + e.id}};
                            // A timed event is written with "dateTime", an all-day one with
                            // "date"; the client tells them apart by that key. A timed event
                            // without an end ends when it starts.
                            if (e.start_ms) {
                                item["start"] = {{"dateTime", tokyo_time(*e.start_ms)}, {"timeZone", "Asia/Tokyo"}};
                                item["end"] = {{"dateTime", tokyo_time(e.end_ms.value_or(*e.start_ms))},
                                               {"timeZone", "Asia/Tokyo"}};
                            } else {
                                item["start"] = {{"date", e.start_date.value_or("")}};
                                item["end"] = {{"date", e.end_date.value_or("")}};
                            }
                            // Left out when the event has no colour of its own.
                            if (e.color_id) item["colorId"] = *e.color_id;
                            return item;
                        }));
        }
        return api_error(404, "notFound", "Not Found");
    }

    Response answer(const LoopbackHttpServer::Request& request) {
        // Held for the whole request, so requests are answered one at a time and a setter takes
        // effect between two of them.
        std::lock_guard lock(mutex);
        const std::string target(request.target());
        const auto path = server::auth::path_of(target);
        if (path == "/o/oauth2/v2/auth") return authorize(target);
        if (path == "/token" && request.method() == bhttp::verb::post) return token(request);
        if (path == "/revoke" && request.method() == bhttp::verb::post) {
            const auto form = server::auth::parse_form(request.body()).value_or(server::auth::FormFields{});
            const auto token = form.find("token");
            if (token == form.end()) return json(400, {{"error", "invalid_token"}});
            // Recorded even when the token is unknown. It is erased from both sets because the
            // request does not say which kind it is; access tokens obtained through a revoked
            // refresh token stay valid.
            revoked.push_back(token->second);
            refresh_tokens.erase(token->second);
            access_tokens.erase(token->second);
            return json(200, Json::object());
        }
        if (path.starts_with("/calendar/v3/")) return calendar_api(request, target);
        return json(404, {{"error", "not_found"}});
    }
};

GoogleStandin::GoogleStandin(std::string client_id, std::string client_secret, StandinAccount account, std::string host,
                             std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->client_id = std::move(client_id);
    impl_->client_secret = std::move(client_secret);
    impl_->account = std::move(account);
    // Started last, since a request may arrive as soon as the server listens. The handler keeps a
    // plain pointer to the Impl, which stays put on the heap.
    impl_->http.emplace(
        [impl = impl_.get()](const LoopbackHttpServer::Request& request) { return impl->answer(request); }, host, port);
}

// Stops the server while the state its handler reads still exists.
GoogleStandin::~GoogleStandin() { impl_->http.reset(); }

std::string GoogleStandin::base() const { return impl_->http->base(); }

void GoogleStandin::set_page_size(int calendars, int events) {
    std::lock_guard lock(impl_->mutex);
    // At least one item a page: with zero, the page token would not advance and a client would ask
    // for the same page without end.
    impl_->calendars_per_page = std::max(1, calendars);
    impl_->events_per_page = std::max(1, events);
}

// Turns away refresh requests with invalid_grant; a new code exchange still works.
void GoogleStandin::set_refuse_refresh(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse_refresh = refuse;
}

// Changes the scope reported by token replies from now on.
void GoogleStandin::set_grant_without_scope(bool without) {
    std::lock_guard lock(impl_->mutex);
    impl_->without_scope = without;
}

// Refresh tokens are kept, so the next calendar call gets a 401 and the client can recover by
// refreshing.
void GoogleStandin::expire_access_tokens() {
    std::lock_guard lock(impl_->mutex);
    impl_->access_tokens.clear();
}

// Replaces a fault still waiting; the next calendar call with a valid token receives it.
void GoogleStandin::fail_next_calendar_call(OneOff fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->next_fault = fault;
}

void GoogleStandin::set_events(std::vector<StandinEvent> events) {
    std::lock_guard lock(impl_->mutex);
    impl_->account.events = std::move(events);
}

// Event requests for the calendar answer 404 from now on, though the calendar list still names it.
void GoogleStandin::set_calendar_gone(const std::string& calendar_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->gone_calendars.insert(calendar_id);
}

// Returns a copy made under the lock, as the next authorization request clears the map.
std::map<std::string, std::string> GoogleStandin::last_authorization() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_authorization;
}

int GoogleStandin::refreshes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refreshes;
}

std::vector<std::string> GoogleStandin::revoked() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->revoked;
}

int GoogleStandin::calendar_calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calendar_calls;
}

}  // namespace moradune::testing
