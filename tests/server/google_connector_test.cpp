// The Google Calendar connector through the real service, with the local stand-in in
// Google's place: the consent redirect, calendars, events, token refresh, refusals and the
// second user's view.

#include "google/calendar_json.hpp"
#include "google_standin.hpp"
#include "http_browser.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace moradune::testing {
namespace {

constexpr std::int64_t kDayMs = 86400000;
const std::string kClientId = "test-client";
const std::string kClientSecret = "test-secret";

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the digits after the last colon, so a base ending in `:8080` gives 8080. The base must
// carry a port: without one the last colon is that of the scheme, and `stoi` throws.
std::uint16_t port_of(const std::string& base) {
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// Fails the test if the call succeeded. A missing error or message comes back as an empty string,
// so the caller's comparison fails with a readable text instead of an exception.
std::string message_of(const Json& answer) {
    EXPECT_EQ(answer["ok"], false) << answer;
    return answer.value("error", Json::object()).value("message", "");
}

// Puts a real service, a signed-in user and a local Google server together. `connect` goes through
// the consent once, and most tests begin with it before they read `overview` or fetch events.
class GoogleConnectorTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here. `standin_`
    // has to stay ahead of `server_`, whose options take its base, and `server_` ahead of the user
    // and client that need it.
    GoogleConnectorTest()
        : standin_(kClientId, kClientSecret, sample_account(now_ms())),
          server_({},
                  [this](server::Options& options) {
                      options.googleCalendar.clientId = kClientId;
                      options.googleCalendar.clientSecret = kClientSecret;
                      options.googleCalendar.authBase = standin_.base();
                      options.googleCalendar.tokenBase = standin_.base();
                      options.googleCalendar.apiBase = standin_.base();
                      // With room for a single account, a renewal that was counted as a second
                      // connection would be refused, which a later test depends on.
                      options.googleCalendar.maxAccounts = 1;
                  }),
          alice_(server_.create_user("alice@example.com")),
          client_(server_.port()) {
        EXPECT_TRUE(client_.authenticate(alice_.token));
    }

    // beginOAuth, the browser at Google's consent page and back at the service's callback.
    HttpAnswer connect(SyncClient& client) {
        const auto begun = client.action("googleCalendarActions.beginOAuth");
        EXPECT_EQ(begun["ok"], true) << begun;
        const std::string url = begun["value"]["authorizationUrl"];
        EXPECT_TRUE(url.starts_with(standin_.base() + "/o/oauth2/v2/auth?")) << url;
        // The browser does not follow the redirect: it returns the 302 itself, so the test can
        // check where the consent sends the user before going there.
        HttpBrowser google(port_of(standin_.base()));
        const auto consent = google.get(url.substr(standin_.base().size()));
        EXPECT_EQ(consent.status, 302u);
        const auto back = consent.header("location");
        const auto callback_base = "http://127.0.0.1:" + std::to_string(server_.port());
        EXPECT_TRUE(back.starts_with(callback_base + "/api/google/callback?")) << back;
        // A new browser that never signs in. The address from the redirect, with its state, is all
        // that ties this request to the user who began.
        HttpBrowser browser(server_.port());
        return browser.get(back.substr(callback_base.size()));
    }

    // Takes a new query id for each call, because a test reads the overview several times over one
    // client and each read must be a subscription of its own.
    Json overview(SyncClient& client) { return client.subscribe(++queries_, "googleCalendar.overview"); }

    Json events(SyncClient& client, std::int64_t from, std::int64_t to) {
        return client.action("googleCalendarActions.listVisibleEvents", {{"timeMin", from}, {"timeMax", to}});
    }
    // Counts from midnight UTC, 14 days back and 42 ahead. That makes 56 days, which stays within
    // the service's limit of 57.
    Json events_around_now(SyncClient& client) {
        const auto today = now_ms() - now_ms() % kDayMs;
        return events(client, today - 14 * kDayMs, today + 42 * kDayMs);
    }

    GoogleStandin standin_;
    TestServer server_;
    TestUser alice_;
    SyncClient client_;
    std::int64_t queries_ = 0;
};

// Follows the normal path first, then the refusals of the callback page, and last the limit on
// open consent links.
TEST_F(GoogleConnectorTest, ConnectsThroughTheConsentRedirectAndListsCalendars) {
    const auto page = connect(client_);
    EXPECT_EQ(page.status, 200u) << page.body;
    const auto asked = standin_.last_authorization();
    // Google issues a refresh token for offline access, and asking for consent again makes it
    // issue one also to a user who agreed before. S256 is the hashed form of the PKCE challenge.
    EXPECT_EQ(asked.at("access_type"), "offline");
    EXPECT_EQ(asked.at("prompt"), "consent");
    EXPECT_EQ(asked.at("code_challenge_method"), "S256");

    const auto answer = overview(client_)["value"];
    EXPECT_EQ(answer["maxAccounts"], 1);
    ASSERT_EQ(answer["connections"].size(), 1u) << answer;
    const auto& connection = answer["connections"][0];
    EXPECT_EQ(connection["googleEmail"], "standin@example.com");
    EXPECT_EQ(connection["status"], "connected");
    ASSERT_EQ(connection["calendars"].size(), 2u);  // one per page from the stand-in
    EXPECT_EQ(connection["calendars"][0]["primary"], true);
    EXPECT_EQ(connection["calendars"][0]["visible"], true);
    EXPECT_EQ(connection["calendars"][1]["name"], "家族");
    EXPECT_EQ(connection["calendars"][1]["color"], "#f691b2");
    // The flag is left out for a calendar that is not the primary one, so readers have to treat a
    // missing field as false.
    EXPECT_FALSE(connection["calendars"][1].contains("primary"));

    // A forged or spent state connects nothing; a user keeps only the latest few consent links.
    HttpBrowser browser(server_.port());
    // Its page speaks Japanese, chosen by the refusal's code; the English reason is for the log.
    struct Refused {
        const char* target;
        unsigned status;
        const char* text;
    };
    for (const auto& c :
         {Refused{"/api/google/callback?code=x&state=forged", 400, "期限が切れたか、すでに使われています"},
          Refused{"/api/google/callback?error=access_denied&state=s", 400, "アクセスが許可されませんでした"},
          Refused{"/api/google/callback?state=s", 400, "応答が正しくありません"}}) {
        const auto page = browser.get(c.target);
        EXPECT_EQ(page.status, c.status) << c.target;
        EXPECT_NE(page.body.find(c.text), std::string::npos) << c.target << ": " << page.body;
        // These words belong to the English reasons. Finding one in the page would mean that the
        // text for the log had reached the user.
        for (const char* english : {"expired", "Google: ", "incomplete"})
            EXPECT_EQ(page.body.find(english), std::string::npos) << c.target << ": " << page.body;
    }
    // Twelve links are begun, more than are kept, so the oldest must go. The assertion shows that
    // beginning another one is not refused when the limit is reached.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(client_.action("googleCalendarActions.beginOAuth")["ok"], true);
    // Reads the table directly, through a leased database of the running service, to count the
    // states that are held.
    const auto pending = server_.server().data().leased([](server::storage::Database& db) {
        server::storage::Statement count(db, "SELECT COUNT(*) FROM google_oauth_states");
        count.step();
        return count.column_int64(0);
    });
    EXPECT_EQ(pending, 10);
}

// The calendars come one per page and the main calendar's events two per page, so a fetch that
// stopped at a first page would miss some of the four events.
TEST_F(GoogleConnectorTest, ListsEventsAcrossPagesWithAllDayDatesAndColours) {
    connect(client_);
    const auto answer = events_around_now(client_);
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"]["failedCalendars"], Json::array());
    const auto& list = answer["value"]["events"];
    ASSERT_EQ(list.size(), 4u) << list;  // two pages of two on the main calendar
    // Keyed by event id, so the checks do not depend on the order in which calendars and pages
    // were merged.
    std::map<std::string, Json> by_id;
    for (const auto& event : list) by_id[event["eventId"]] = event;
    const auto today = now_ms() - now_ms() % kDayMs;
    // 3600000 ms is one hour, so this event runs from 01:00 to 02:00 UTC of the current day.
    EXPECT_EQ(by_id["standup"]["start"], today + 3600000);
    EXPECT_EQ(by_id["standup"]["end"], today + 2 * 3600000);
    EXPECT_EQ(by_id["standup"]["calendarName"], "standin@example.com");
    EXPECT_EQ(by_id["standup"]["htmlLink"], "https://www.google.com/calendar/event?eid=standup");
    EXPECT_EQ(by_id["review"]["status"], "tentative");
    EXPECT_EQ(by_id["review"]["eventColor"], "#dc2127");
    EXPECT_EQ(by_id["trip"]["allDay"], true);
    // Dates written as year, month and day sort as text in the order of time, so a string
    // comparison is enough. The end is exclusive and must be later than the start even for a
    // single day.
    EXPECT_EQ(by_id["trip"]["endDateExclusive"].get<std::string>() > by_id["trip"]["startDate"].get<std::string>(),
              true);
    EXPECT_EQ(by_id["trip"]["calendarName"], "家族");
    EXPECT_EQ(by_id["trip"]["calendarColor"], "#f691b2");

    EXPECT_EQ(message_of(events(client_, 10, 5)), "Invalid calendar range");
    // 58 days is the first whole number over the limit. The ten-year range below must get the same
    // answer.
    EXPECT_EQ(message_of(events(client_, 0, 58 * kDayMs)), "Calendar range must not exceed 57 days");
    EXPECT_EQ(message_of(events(client_, 0, 10 * 365 * kDayMs)), "Calendar range must not exceed 57 days");
}

// Name, colour and emoji set by the user replace Google's in the events, and hiding a calendar
// removes its events from the fetch. Both are read back through a new fetch, not from the answer
// to the mutation.
TEST_F(GoogleConnectorTest, HidingAndRestylingACalendarChangesItsEventsAndTheRevision) {
    connect(client_);
    const auto before = overview(client_)["value"]["connections"][0];
    const std::string family = before["calendars"][1]["_id"];
    // The name is sent with two spaces on either side and has to come back without them.
    ASSERT_EQ(client_.mutation("googleCalendar.updateCalendarAppearance", {{"calendarId", family},
                                                                           {"displayName", "  うち  "},
                                                                           {"displayColor", "#123456"},
                                                                           {"emoji", "house"}})["ok"],
              true);
    // The answer is copied into a variable because the search below keeps an iterator into it.
    // Searching a temporary would leave that iterator dangling.
    auto list = events_around_now(client_)["value"]["events"];
    const auto trip = std::find_if(list.begin(), list.end(), [](const Json& e) { return e["eventId"] == "trip"; });
    // Has to stop the test on a miss, since the next lines dereference the iterator.
    ASSERT_NE(trip, list.end());
    EXPECT_EQ((*trip)["calendarName"], "うち");
    EXPECT_EQ((*trip)["calendarColor"], "#123456");
    EXPECT_EQ((*trip)["calendarEmoji"], "house");

    ASSERT_EQ(client_.mutation("googleCalendar.setCalendarVisible", {{"calendarId", family}, {"visible", false}})["ok"],
              true);
    list = events_around_now(client_)["value"]["events"];
    // The hidden calendar held two of the four events, so two remain.
    EXPECT_EQ(list.size(), 2u) << list;
    const auto after = overview(client_)["value"]["connections"][0];
    // `before` was read ahead of both changes. The revision is compared for being different, not
    // for growing, so no order may be assumed from it.
    EXPECT_NE(after["revision"], before["revision"]);
    EXPECT_EQ(after["calendars"][1]["visible"], false);
    EXPECT_EQ(after["calendars"][1]["displayName"], "うち");

    // Omitted fields are cleared.
    ASSERT_EQ(client_.mutation("googleCalendar.updateCalendarAppearance", {{"calendarId", family}})["ok"], true);
    const auto cleared = overview(client_)["value"]["connections"][0]["calendars"][1];
    EXPECT_FALSE(cleared.contains("displayName") || cleared.contains("emoji") || cleared.contains("displayColor"));
    // 81 characters is one more than allowed, which checks the exact limit.
    EXPECT_EQ(message_of(client_.mutation("googleCalendar.updateCalendarAppearance",
                                          {{"calendarId", family}, {"displayName", std::string(81, 'a')}})),
              "Invalid argument `displayName`: must be at most 80 characters");
}

// An expired access token is renewed without the user noticing. If Google refuses the renewal, the
// connection asks for consent again, and that consent revives the same connection.
TEST_F(GoogleConnectorTest, RefreshesAnExpiredTokenAndTurnsARefusedRefreshIntoReauthRequired) {
    connect(client_);
    standin_.expire_access_tokens();
    ASSERT_EQ(events_around_now(client_)["ok"], true);
    // Two calendars are fetched with the expired token, yet one refresh has to serve both.
    EXPECT_EQ(standin_.refreshes(), 1);

    // The token must expire as well. With a valid one the fetch would not need a refresh, and the
    // refusal would not come into play.
    standin_.expire_access_tokens();
    standin_.set_refuse_refresh(true);
    // The connection's notice asks the user from now on: it is no failure of the fetch.
    EXPECT_EQ(events_around_now(client_)["value"],
              (Json{{"events", Json::array()}, {"failedCalendars", Json::array()}}));
    const auto connection = overview(client_)["value"]["connections"][0];
    EXPECT_EQ(connection["status"], "reauth_required");
    // A later fetch stays empty but still answers, so clients can go on asking while the
    // connection waits for consent.
    EXPECT_EQ(events_around_now(client_)["value"]["events"], Json::array());

    standin_.set_refuse_refresh(false);
    EXPECT_EQ(connect(client_).status, 200u);  // renewing stays within maxAccounts
    const auto renewed = overview(client_)["value"]["connections"];
    ASSERT_EQ(renewed.size(), 1u);
    // The id is the same as before, so the renewal updated the existing connection and did not
    // replace it with a new one.
    EXPECT_EQ(renewed[0]["_id"], connection["_id"]);
    EXPECT_EQ(renewed[0]["status"], "connected");
}

// Names of the calendars a fetch reported as failed, each with its connection's account and reason.
std::vector<std::string> failures_of(const Json& answer) {
    // Failed calendars are part of a successful answer, so `ok` must be true even when nothing
    // could be fetched.
    EXPECT_EQ(answer["ok"], true) << answer;
    std::vector<std::string> failures;
    for (const auto& failed : answer["value"]["failedCalendars"]) {
        // Builds one line from three fields, in the form "calendar (connection): reason", so a
        // test can compare name, account and cause in a single step.
        failures.push_back(failed["calendarName"].get<std::string>() + " (" +
                           failed["connectionName"].get<std::string>() + "): " + failed["message"].get<std::string>());
        EXPECT_FALSE(failed["connectionId"].get<std::string>().empty());
        EXPECT_FALSE(failed["calendarId"].get<std::string>().empty());
    }
    return failures;
}

// A set, because these tests care about which events arrived and not about their order.
std::set<std::string> event_ids(const Json& answer) {
    std::set<std::string> ids;
    for (const auto& event : answer["value"]["events"]) ids.insert(event["eventId"]);
    return ids;
}

// A single failed call must show up for both calendars of the connection. Limits and server errors
// leave the status alone, while a missing scope changes it, so that case comes last.
TEST_F(GoogleConnectorTest, GoogleFaultsOfAConnectionAreReportedForEachOfItsCalendars) {
    connect(client_);
    // The main calendar is listed before the family one, and the comparison with a vector makes
    // that order part of the check.
    const auto both = [](const std::string& reason) {
        return std::vector<std::string>{"standin@example.com (standin@example.com): " + reason,
                                        "家族 (standin@example.com): " + reason};
    };
    standin_.fail_next_calendar_call(GoogleStandin::OneOff::rate_limited);
    EXPECT_EQ(failures_of(events_around_now(client_)), both("Google Calendar is limiting requests (retry after 7 s)"));
    standin_.fail_next_calendar_call(GoogleStandin::OneOff::server_error);
    EXPECT_EQ(failures_of(events_around_now(client_)), both("Google Calendar answered 503"));
    EXPECT_EQ(overview(client_)["value"]["connections"][0]["status"], "connected");
    standin_.fail_next_calendar_call(GoogleStandin::OneOff::insufficient_scope);
    // No failure is listed here: the cause needs the user's consent, and the connection's status
    // already says so.
    EXPECT_EQ(failures_of(events_around_now(client_)), std::vector<std::string>{});
    EXPECT_EQ(overview(client_)["value"]["connections"][0]["status"], "reauth_required");
}

// Two faults that belong to one calendar, a malformed event and a 404, must not cost the other
// calendar its events.
TEST_F(GoogleConnectorTest, OneFailingCalendarLeavesTheOthersEvents) {
    connect(client_);
    const auto family_events = std::set<std::string>{"trip", "dinner"};
    const std::string main_calendar = "standin@example.com (standin@example.com): ";

    // A malformed event (an all-day one that ends where it starts) fails its own calendar only.
    auto events = sample_account(now_ms()).events;
    // The first ten characters of an RFC 3339 time are its date, such as 2025-06-10.
    const auto today = server::google::format_rfc3339(now_ms()).substr(0, 10);
    // Start and end are the same date, and with an exclusive end the event would last zero days.
    // The calendar's good events are missing from the answer too, because it fails as a whole.
    events.push_back({"standin@example.com", "broken", "壊れた予定", {}, {}, today, today, {}, {}});
    standin_.set_events(events);
    auto answer = events_around_now(client_);
    EXPECT_EQ(event_ids(answer), family_events);
    EXPECT_EQ(failures_of(answer),
              std::vector<std::string>{main_calendar + "Google answered an all-day event with malformed dates"});

    // Puts the plain events back first. Otherwise the malformed one would still be there and could
    // blur the cause of the next failure.
    standin_.set_events(sample_account(now_ms()).events);
    standin_.set_calendar_gone("standin@example.com");
    answer = events_around_now(client_);
    EXPECT_EQ(event_ids(answer), family_events);
    EXPECT_EQ(failures_of(answer), std::vector<std::string>{main_calendar + "Google Calendar answered 404"});
    // A calendar that is gone says nothing about the user's grant, so the connection stays
    // connected.
    EXPECT_EQ(overview(client_)["value"]["connections"][0]["status"], "connected");
}

// The user comes back from Google with a grant that lacks the calendar scope. The callback answers
// 403 and no connection is stored, not even one that asks for renewal.
TEST_F(GoogleConnectorTest, AGrantWithoutTheCalendarScopeConnectsNothing) {
    standin_.set_grant_without_scope(true);
    EXPECT_EQ(connect(client_).status, 403u);
    EXPECT_EQ(overview(client_)["value"]["connections"], Json::array());
}

// Disconnecting has an effect on both sides: the token is revoked at Google, and the connection
// and its events disappear from the service.
TEST_F(GoogleConnectorTest, RefreshCalendarsAndDisconnect) {
    connect(client_);
    const std::string id = overview(client_)["value"]["connections"][0]["_id"];
    EXPECT_EQ(client_.action("googleCalendarActions.refreshCalendars", {{"connectionId", id}})["ok"], true);
    EXPECT_EQ(client_.action("googleCalendarActions.disconnect", {{"connectionId", id}})["ok"], true);
    const auto revoked = standin_.revoked();
    // Stops here if the count is wrong, because the next line reads the first element.
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_TRUE(revoked[0].starts_with("1//"));  // the refresh token, which ends the access tokens too
    EXPECT_EQ(overview(client_)["value"]["connections"], Json::array());
    EXPECT_EQ(events_around_now(client_)["value"]["events"], Json::array());
    // The second attempt finds nothing to disconnect and says so, which shows that the first one
    // removed the connection.
    EXPECT_EQ(message_of(client_.action("googleCalendarActions.disconnect", {{"connectionId", id}})),
              "Google connection not found");
}

// Bob knows the real ids of Alice's connection and calendar and still gets nowhere, so knowing an
// id must not be enough to use it.
TEST_F(GoogleConnectorTest, ASecondUserNeitherSeesNorTouchesTheFirstUsersConnection) {
    connect(client_);
    const auto first = overview(client_)["value"]["connections"][0];
    const std::string connection = first["_id"];
    const std::string calendar = first["calendars"][0]["_id"];

    const auto bob = server_.create_user("bob@example.com");
    SyncClient other(server_.port());
    ASSERT_TRUE(other.authenticate(bob.token));
    EXPECT_EQ(overview(other)["value"]["connections"], Json::array());
    EXPECT_EQ(events_around_now(other)["value"]["events"], Json::array());
    for (const char* action : {"googleCalendarActions.refreshCalendars", "googleCalendarActions.disconnect"}) {
        // The answer is the same as for a connection that no longer exists, so it does not tell
        // Bob that the id belongs to someone.
        EXPECT_EQ(message_of(other.action(action, {{"connectionId", connection}})), "Google connection not found");
    }
    EXPECT_EQ(
        message_of(other.mutation("googleCalendar.setCalendarVisible", {{"calendarId", calendar}, {"visible", false}})),
        "Calendar not found");
    EXPECT_EQ(message_of(other.mutation("googleCalendar.updateCalendarAppearance",
                                        {{"calendarId", calendar}, {"displayName", "mine"}})),
              "Calendar not found");
    // Compares the whole connection, its revision and calendars included, so any trace of Bob's
    // attempts would show.
    EXPECT_EQ(overview(client_)["value"]["connections"][0], first);
    EXPECT_TRUE(standin_.revoked().empty());
}

// Covers an argument that is missing, one of the wrong type and one that is not expected. The
// message names the argument in each case.
TEST_F(GoogleConnectorTest, ArgumentsAreChecked) {
    EXPECT_EQ(message_of(client_.action("googleCalendarActions.listVisibleEvents", {{"timeMin", 0}})),
              "Invalid argument `timeMax`: required");
    EXPECT_EQ(message_of(client_.action("googleCalendarActions.disconnect", Json::object())),
              "Invalid argument `connectionId`: required");
    // No calendar has the id "x", yet the answer is about `visible`. The types are checked before
    // anything is looked up.
    EXPECT_EQ(
        message_of(client_.mutation("googleCalendar.setCalendarVisible", {{"calendarId", "x"}, {"visible", "yes"}})),
        "Invalid argument `visible`: expected true or false");
    EXPECT_EQ(message_of(client_.action("googleCalendarActions.beginOAuth", {{"extra", 1}})),
              "Invalid argument `extra`: not expected");
    // This client never authenticates, so the call must be refused before it hands out a consent
    // link.
    SyncClient anonymous(server_.port());
    EXPECT_EQ(message_of(anonymous.action("googleCalendarActions.beginOAuth")), "Not authenticated");
}

// Uses a server without any Google settings, so it does not share the fixture, which always sets
// them.
TEST(GoogleConnectorUnconfigured, BeginOAuthSaysSoPlainly) {
    TestServer server;
    const auto user = server.create_user("carol@example.com");
    SyncClient client(server.port());
    ASSERT_TRUE(client.authenticate(user.token));
    EXPECT_EQ(message_of(client.action("googleCalendarActions.beginOAuth")),
              "Google Calendar is not configured on this server");
    // The overview still answers, with no connections and a limit of 3, so a client can show its
    // page. Beginning a connection is what gets refused.
    EXPECT_EQ(client.subscribe(1, "googleCalendar.overview")["value"],
              (Json{{"maxAccounts", 3}, {"connections", Json::array()}}));
}

}  // namespace
}  // namespace moradune::testing
