// The connector's pure rules: reading Google's answers, the range limits, the consent
// address, the token endpoint's answers and the sealing of tokens.

#include "auth/encoding.hpp"
#include "google/calendar_json.hpp"
#include "google/oauth.hpp"
#include "google/token_box.hpp"

#include <gtest/gtest.h>

namespace moradune::server::google {
namespace {

// The type is 64-bit because the products below need it: 57 days are 4,924,800,000 ms, more than
// 32 bits can hold.
constexpr std::int64_t kDayMs = 86400000;

// The limit is inclusive: exactly 57 days pass and one millisecond more is refused. An empty range
// (5, 5) and a reversed one (10, 5) share one message, so the start must lie strictly before the
// end.
TEST(GoogleRules, RangeLimits) {
    EXPECT_EQ(range_problem(0, 57 * kDayMs), std::nullopt);
    EXPECT_EQ(range_problem(0, 57 * kDayMs + 1), "Calendar range must not exceed 57 days");
    EXPECT_EQ(range_problem(5, 5), "Invalid calendar range");
    EXPECT_EQ(range_problem(10, 5), "Invalid calendar range");
}

TEST(GoogleRules, Rfc3339) {
    // 09:00 at nine hours ahead of UTC is midnight UTC, so the offset is subtracted to reach the
    // instant.
    EXPECT_EQ(parse_rfc3339("2025-06-10T09:00:00+09:00"), 1749513600000);
    EXPECT_EQ(parse_rfc3339("2025-06-10T00:00:00Z"), 1749513600000);
    // The fraction is read by decimal place, not as a count of milliseconds: .25 adds 250 ms, not
    // 25.
    EXPECT_EQ(parse_rfc3339("2025-06-10T00:00:00.25Z"), 1749513600250);
    // A negative offset is added back, minutes included: 19:30 plus 4:30 is 24:00 on 9 June, which
    // carries over to 10 June.
    EXPECT_EQ(parse_rfc3339("2025-06-09T19:30:00-04:30"), 1749513600000);
    // Each text breaks one rule: a date without a time, a day the month lacks, hour 24, no offset,
    // an offset without its colon, a point without digits. The parser must answer nullopt rather
    // than roll over to a nearby instant.
    for (const char* bad : {"", "2025-06-10", "2025-02-30T00:00:00Z", "2025-06-10T24:00:00Z", "2025-06-10T00:00:00",
                            "2025-06-10T00:00:00+0900", "2025-06-10T00:00:00.Z", "garbage-garbage-garbage"}) {
        EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(format_rfc3339(1749513600250), "2025-06-10T00:00:00.250Z");
    // Times before the epoch round down. Division that truncates towards zero would give second 0
    // and a remainder of -1 ms instead of 23:59:59.999 on the day before.
    EXPECT_EQ(format_rfc3339(-1), "1969-12-31T23:59:59.999Z");
}

TEST(GoogleRules, CalendarList) {
    const auto page = read_calendar_list(R"({"items":[
        {"id":"me@example.com","summary":"me@example.com","backgroundColor":"#9FE1E7","primary":true},
        {"id":"x@group","summary":"Team","summaryOverride":"チーム","backgroundColor":"nonsense"},
        {"id":"gone@group","summary":"Old","deleted":true}],"nextPageToken":"p2"})");
    // Three items go in and two come out, because the deleted one is dropped. It is an ASSERT
    // since the next lines index into the vector.
    ASSERT_EQ(page.calendars.size(), 2u);
    // Colours are normalised to lower case, so #9FE1E7 comes out as #9fe1e7.
    EXPECT_EQ(page.calendars[0], (CalendarEntry{"me@example.com", "me@example.com", "#9fe1e7", true}));
    // The user's own summaryOverride wins over summary, an unreadable colour falls back to
    // #4285f4, and a missing primary flag means false.
    EXPECT_EQ(page.calendars[1], (CalendarEntry{"x@group", "チーム", "#4285f4", false}));
    EXPECT_EQ(page.next_page_token, "p2");
    // No nextPageToken means the last page, which is told apart from a page that names a token.
    EXPECT_FALSE(read_calendar_list(R"({"items":[]})").next_page_token);
    // One malformed entry fails the whole page instead of being skipped, so a broken answer can't
    // pass for a shorter list.
    for (const char* bad : {"", "[]", "{\"items\":5}", "{\"items\":[{\"summary\":\"no id\"}]}", "{\"items\":[7]}"}) {
        EXPECT_THROW(read_calendar_list(bad), CalendarFormatError) << bad;
    }
}

TEST(GoogleRules, Events) {
    const CalendarLook look{"conn-1", "me@example.com", "仕事", "#112233", "briefcase"};
    const std::map<std::string, std::string> colours{{"11", "#dc2127"}};
    // The j delimiter is needed because the text holds a closing parenthesis followed by a quote,
    // after alert(1), which would end a plain raw string there.
    const auto page = read_events(R"j({"items":[
        {"id":"a","status":"confirmed","summary":"朝会","htmlLink":"https://www.google.com/calendar/event?eid=a",
         "start":{"dateTime":"2025-06-10T09:00:00+09:00"},"end":{"dateTime":"2025-06-10T10:00:00+09:00"},"colorId":"11"},
        {"id":"b","status":"tentative","start":{"date":"2025-06-10"},"end":{"date":"2025-06-12"},
         "htmlLink":"javascript:alert(1)","colorId":"99"},
        {"id":"c","status":"cancelled"}]})j",
                                  look, colours);
    // The cancelled event has neither start nor end, yet it is skipped without an error, so its
    // status has to be looked at before its times are required.
    ASSERT_EQ(page.events.size(), 2u);
    // The whole object is compared, so an extra or missing key fails too. The look supplies the
    // connection, calendar and emoji fields, and colorId 11 is resolved through the colour map to
    // #dc2127.
    EXPECT_EQ(page.events[0], (Json{{"connectionId", "conn-1"},
                                    {"calendarId", "me@example.com"},
                                    {"eventId", "a"},
                                    {"title", "朝会"},
                                    {"allDay", false},
                                    {"start", 1749513600000},
                                    {"end", 1749517200000},
                                    {"status", "confirmed"},
                                    {"htmlLink", "https://www.google.com/calendar/event?eid=a"},
                                    {"calendarName", "仕事"},
                                    {"calendarColor", "#112233"},
                                    {"eventColor", "#dc2127"},
                                    {"calendarEmoji", "briefcase"}}));
    const auto& all_day = page.events[1];
    EXPECT_EQ(all_day["allDay"], true);
    EXPECT_EQ(all_day["startDate"], "2025-06-10");
    // The end date stays exclusive as Google sends it: this event covers 10 and 11 June.
    EXPECT_EQ(all_day["endDateExclusive"], "2025-06-12");
    EXPECT_EQ(all_day["title"], "");
    EXPECT_FALSE(all_day.contains("htmlLink"));  // only Google's own https pages open
    // Colour id 99 is not in the map, so the key is left out rather than filled with a guess.
    EXPECT_FALSE(all_day.contains("eventColor"));
    // An all-day event carries dates in place of millisecond times, since a bare date is no
    // instant until a time zone is chosen.
    EXPECT_FALSE(all_day.contains("start"));
    // In turn: no times at all, an end before its start, times that don't parse, an event without
    // an id, and text that is not JSON.
    for (const char* bad : {R"({"items":[{"id":"x"}]})",
                            R"({"items":[{"id":"x","start":{"date":"2025-06-12"},"end":{"date":"2025-06-10"}}]})",
                            R"({"items":[{"id":"x","start":{"dateTime":"soon"},"end":{"dateTime":"later"}}]})",
                            R"({"items":[{"start":{},"end":{}}]})", "not json"}) {
        EXPECT_THROW(read_events(bad, look, colours), CalendarFormatError) << bad;
    }
}

TEST(GoogleRules, EventColours) {
    // Unlike calendar entries, unusable colours are dropped one by one: "blue" is not a hex colour
    // and 5 is not an object, so only entry 1 remains.
    EXPECT_EQ(read_event_colors(R"({"event":{"1":{"background":"#A4BDFC"},"2":{"background":"blue"},"3":5}})"),
              (std::map<std::string, std::string>{{"1", "#a4bdfc"}}));
    EXPECT_TRUE(read_event_colors(R"({"calendar":{}})").empty());
    EXPECT_THROW(read_event_colors("[]"), CalendarFormatError);
}

TEST(GoogleRules, ConsentAddressAndPkce) {
    const auto pkce = make_pkce();
    // 32 bytes take 43 characters in base64url without padding, which is also the shortest
    // verifier PKCE permits.
    EXPECT_EQ(pkce.verifier.size(), 43u);
    // The hash is taken over the verifier's text, not the bytes it encodes, because the token
    // endpoint repeats the same sum on the text it receives.
    EXPECT_EQ(pkce.challenge, auth::base64url_encode(auth::sha256(pkce.verifier)));
    EXPECT_NE(make_pkce().verifier, pkce.verifier);
    // The space in the client id and the ampersand in the state show that values are escaped; a
    // raw ampersand would cut the state to "st".
    const auto url = consent_url({"https://accounts.google.com", "id 1", "http://127.0.0.1:47100/api/google/callback",
                                  "st&ate", pkce.challenge, std::nullopt});
    ASSERT_TRUE(url.starts_with("https://accounts.google.com/o/oauth2/v2/auth?"));
    const auto query = auth::query_of(url.substr(url.find('/', 8))).value();
    EXPECT_EQ(query.at("client_id"), "id 1");
    EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:47100/api/google/callback");
    EXPECT_EQ(query.at("state"), "st&ate");
    // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
    // again for an account that has already agreed.
    EXPECT_EQ(query.at("access_type"), "offline");
    EXPECT_EQ(query.at("prompt"), "consent");
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("response_type"), "code");
    EXPECT_EQ(query.at("scope"), std::string(kCalendarScope));
}

TEST(GoogleRules, TokenReplies) {
    const auto grant = read_token_reply(
        200,
        R"({"access_token":"at","expires_in":3599,"refresh_token":"rt","scope":"openid https://www.googleapis.com/auth/calendar.readonly"})",
        1000);
    EXPECT_EQ(grant.access_token, "at");
    // The lifetime in seconds is added to the caller's clock in milliseconds: 1000 + 3,599,000 =
    // 3,600,000.
    EXPECT_EQ(grant.expires_at_ms, 1000 + 3599 * 1000);
    EXPECT_EQ(grant.refresh_token, "rt");
    // A reply may leave out the refresh token, the lifetime and the scope and still be a grant.
    EXPECT_FALSE(read_token_reply(200, R"({"access_token":"at"})", 0).refresh_token);
    // A try block is used because the message is checked as well as the type. ADD_FAILURE is
    // reached only if nothing was thrown.
    try {
        read_token_reply(400, R"({"error":"invalid_grant"})", 0);
        ADD_FAILURE() << "a refused grant passed";
    } catch (const ReauthRequired& error) {
        EXPECT_NE(std::string(error.what()).find("invalid_grant"), std::string::npos);
    }
    try {
        // A 200 is not enough: when the reply lists its scopes, the calendar scope must be among
        // them, or the user has to consent again.
        read_token_reply(200, R"({"access_token":"at","scope":"openid email"})", 0);
        ADD_FAILURE() << "a grant without the calendar scope passed";
    } catch (const ReauthRequired& error) {
        EXPECT_NE(std::string(error.what()).find("insufficient_scope"), std::string::npos);
    }
    // These failures aren't cured by asking the user again: a server error, a rejected client, a
    // reply without an access token and a body that is not JSON. They get a type of their own.
    EXPECT_THROW(read_token_reply(500, "oops", 0), TokenEndpointError);
    EXPECT_THROW(read_token_reply(401, R"({"error":"invalid_client"})", 0), TokenEndpointError);
    EXPECT_THROW(read_token_reply(200, R"({"token_type":"Bearer"})", 0), TokenEndpointError);
    EXPECT_THROW(read_token_reply(200, "garbage", 0), TokenEndpointError);
}

TEST(GoogleRules, TokenBox) {
    const auto key_text = TokenBox::new_key_text();
    ASSERT_EQ(key_text.size(), 43u);
    const TokenBox box(TokenBox::key_from_text(key_text).value());
    const auto sealed = box.seal("1//refresh-token");
    EXPECT_EQ(sealed.find("refresh"), std::string::npos);
    EXPECT_NE(box.seal("1//refresh-token"), sealed);  // a fresh nonce each time
    EXPECT_EQ(box.open(sealed), "1//refresh-token");
    const TokenBox other(TokenBox::key_from_text(TokenBox::new_key_text()).value());
    // A wrong key gives nullopt, not garbage text, so opening also proves that the value was
    // sealed with this key.
    EXPECT_EQ(other.open(sealed), std::nullopt);
    auto altered = sealed;
    // Choosing B when the character is already A guarantees a real change, whatever the random
    // output holds at that place.
    altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(box.open(altered), std::nullopt);
    EXPECT_EQ(box.open(""), std::nullopt);
    EXPECT_EQ(box.open("!!!"), std::nullopt);
    EXPECT_EQ(TokenBox::key_from_text("short"), std::nullopt);
    // Key text from outside is answered with nullopt, while handing the constructor a key of the
    // wrong size throws.
    EXPECT_THROW(TokenBox("short"), std::invalid_argument);
}

}  // namespace
}  // namespace moradune::server::google
