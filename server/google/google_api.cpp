/*
 * Talks to Google over HTTP and turns its answers into values or one of three exceptions. Calendar
 * reads go through get, which sorts the status codes: AccessExpired asks for a refresh,
 * ReauthRequired for a new consent, and CalendarApiError covers the rest. Token requests go
 * through token_call, which leaves the reading to read_token_reply. The two listings follow page
 * tokens until Google sends none. The object keeps no tokens; callers pass them in, and store what
 * exchange_code and refresh return.
 */
#include "google/google_api.hpp"

#include "auth/encoding.hpp"
#include "auth/http_client.hpp"

namespace moradune::server::google {
namespace {

// Past this many pages an answer is treated as runaway rather than followed for ever.
constexpr int kMaxPages = 40;

// The path must start with a slash and have its variable parts percent-encoded already; nothing is
// escaped here.
std::string calendar_url(const Endpoints& endpoints, const std::string& path) {
    return endpoints.api_base + "/calendar/v3" + path;
}

// A 403 has several causes, so the body is searched as plain text for the names Google gives a
// missing scope. This works without parsing and whatever the shape of the error.
bool mentions_scope_problem(const std::string& body) {
    return body.find("insufficientPermissions") != std::string::npos ||
           body.find("ACCESS_TOKEN_SCOPE_INSUFFICIENT") != std::string::npos ||
           body.find("insufficient_scope") != std::string::npos;
}

auth::HttpCall post_form(std::string url, std::string form, std::chrono::milliseconds timeout) {
    auth::HttpCall call;
    call.method = "POST";
    call.url = std::move(url);
    call.body = std::move(form);
    call.content_type = "application/x-www-form-urlencoded";
    call.timeout = timeout;
    return call;
}

}  // namespace

GoogleApi::GoogleApi(Endpoints endpoints, std::string client_id, std::string client_secret,
                     std::chrono::milliseconds timeout)
    : endpoints_(std::move(endpoints)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      timeout_(timeout) {}

// Returns the body of a 200 and throws for any other status. The timeout applies to this one call,
// so a listing of several pages can take several times as long.
std::string GoogleApi::get(const std::string& url, const std::string& access_token) const {
    auth::HttpReply reply;
    try {
        auth::HttpCall call;
        call.url = url;
        call.timeout = timeout_;
        reply = auth::http_fetch(call, "Bearer " + access_token);
    } catch (const auth::HttpClientError& error) {
        throw CalendarApiError(std::string("Google Calendar could not be reached: ") + error.what());
    }
    if (reply.status == 200) return std::move(reply.body);
    if (reply.status == 401) throw AccessExpired("Google refused the access token");
    // Tested before the rate limit because both can arrive as 403, and waiting does not cure a
    // missing scope. The marker insufficient_scope has to stay in the message, since clients look
    // for it to stop retrying.
    if (reply.status == 403 && mentions_scope_problem(reply.body)) {
        throw ReauthRequired("カレンダーの権限が不足しています (insufficient_scope)");
    }
    // The search text lacks its first letter so that it matches both rateLimitExceeded and
    // userRateLimitExceeded.
    if (reply.status == 429 || (reply.status == 403 && reply.body.find("ateLimitExceeded") != std::string::npos)) {
        throw CalendarApiError(
            "Google Calendar is limiting requests" +
            (reply.retry_after.empty() ? std::string() : " (retry after " + reply.retry_after + " s)"));
    }
    throw CalendarApiError("Google Calendar answered " + std::to_string(reply.status));
}

TokenGrant GoogleApi::token_call(const std::string& form, std::int64_t now_ms) const {
    auth::HttpReply reply;
    try {
        reply = auth::http_fetch(post_form(endpoints_.token_base + "/token", form, timeout_));
    } catch (const auth::HttpClientError& error) {
        throw CalendarApiError(std::string("Google could not be reached: ") + error.what());
    }
    try {
        // Only TokenEndpointError is translated. ReauthRequired is not derived from it and passes
        // through, so callers can still tell a dead grant from a passing failure.
        return read_token_reply(reply.status, reply.body, now_ms);
    } catch (const TokenEndpointError& error) {
        throw CalendarApiError(error.what());
    }
}

// The verifier must be the one whose challenge went into the consent address, and redirect_uri the
// same as there, or Google refuses the code.
TokenGrant GoogleApi::exchange_code(const std::string& code, const std::string& verifier,
                                    const std::string& redirect_uri, std::int64_t now_ms) const {
    return token_call(code_exchange_form(client_id_, client_secret_, code, verifier, redirect_uri), now_ms);
}

TokenGrant GoogleApi::refresh(const std::string& refresh_token, std::int64_t now_ms) const {
    return token_call(refresh_form(client_id_, client_secret_, refresh_token), now_ms);
}

// The form is built inside the try as well, so a failure there also ends as false instead of
// leaving a noexcept function.
bool GoogleApi::revoke(const std::string& token) const noexcept {
    try {
        const auto reply = auth::http_fetch(
            post_form(endpoints_.token_base + "/revoke", "token=" + auth::percent_encode(token), timeout_));
        return reply.status == 200;
    } catch (...) {
        return false;
    }
}

// Gathers up to 40 pages of at most 250 entries, 10000 in all. A failure on a later page throws
// away the earlier ones: a partial list given to replace_calendars would delete the calendars that
// had not arrived.
std::vector<CalendarEntry> GoogleApi::calendar_list(const std::string& access_token) const {
    std::vector<CalendarEntry> calendars;
    std::optional<std::string> page_token;
    for (int page = 0; page < kMaxPages; ++page) {
        std::string url = calendar_url(endpoints_, "/users/me/calendarList?maxResults=250");
        if (page_token) url += "&pageToken=" + auth::percent_encode(*page_token);
        auto result = read_calendar_list(get(url, access_token));
        calendars.insert(calendars.end(), result.calendars.begin(), result.calendars.end());
        // The only successful way out. A fortieth page that still names a next one falls through
        // to the throw.
        if (!result.next_page_token) return calendars;
        page_token = std::move(result.next_page_token);
    }
    throw CalendarApiError("Google Calendar answered too many pages of calendars");
}

std::map<std::string, std::string> GoogleApi::event_colors(const std::string& access_token) const {
    return read_event_colors(get(calendar_url(endpoints_, "/colors"), access_token));
}

std::vector<Json> GoogleApi::events(const std::string& access_token, const CalendarLook& look, std::int64_t time_min,
                                    std::int64_t time_max, const std::map<std::string, std::string>& colors) const {
    std::vector<Json> events;
    std::optional<std::string> page_token;
    // Shared by the pages, because a page token belongs to the query that produced it. The
    // calendar id is encoded since it may hold a # or @, and a bare # would cut the address short.
    // Ordering by startTime is accepted only together with singleEvents, which also turns a
    // recurring event into its single occurrences.
    const std::string base = calendar_url(endpoints_, "/calendars/" + auth::percent_encode(look.calendar_id) +
                                                          "/events?singleEvents=true&orderBy=startTime"
                                                          "&maxResults=250&timeMin=" +
                                                          auth::percent_encode(format_rfc3339(time_min)) +
                                                          "&timeMax=" + auth::percent_encode(format_rfc3339(time_max)));
    for (int page = 0; page < kMaxPages; ++page) {
        std::string url = base;
        if (page_token) url += "&pageToken=" + auth::percent_encode(*page_token);
        auto result = read_events(get(url, access_token), look, colors);
        for (auto& event : result.events) events.push_back(std::move(event));
        if (!result.next_page_token) return events;
        page_token = std::move(result.next_page_token);
    }
    throw CalendarApiError("Google Calendar answered too many pages of events");
}

}  // namespace moradune::server::google
