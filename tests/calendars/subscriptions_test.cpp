// Published calendars: the fetch refuses what it must before any connection is opened, and the
// service reads real-world shaped files from a local HTTPS stand-in, each calendar failing on
// its own.

#include "calendars/published_fetch.hpp"
#include "https_standin.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace moradune::testing {
namespace {

namespace net = boost::asio;
using server::calendars::FetchFailed;
using server::calendars::FetchRefused;
using server::calendars::FetchRules;
using server::calendars::Network;

// Binary mode keeps the file's line endings as they are. A file that cannot be opened gives an
// empty string, not an error, so a misspelt name shows up only in the checks that follow.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(MORADUNE_CALENDAR_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "YYYY-MM-DDTHH:MMZ" as epoch ms.
std::int64_t utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
    const auto day = date::sys_days{date::year{y} / m / d};
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (day + std::chrono::hours(hour) + std::chrono::minutes(minute)).time_since_epoch())
        .count();
}

// Serves whatever is put under a path; records the requests.
class Published {
public:
    Published()
        : standin_([this](const HttpsStandin::Request& request) {
              std::lock_guard guard(lock_);
              // Recorded before the lookup, so requests that end in 404 or 304 are counted too.
              requests_.push_back(request);
              // The whole request target has to equal the path given to put(), including any
              // query.
              const auto found = answers_.find(std::string(request.target()));
              if (found == answers_.end()) return HttpsStandin::status(404);
              auto answer = found->second;
              const auto etag = answer.response[boost::beast::http::field::etag];
              // A plain text comparison, quotes included. An answer stored without an etag is
              // always sent in full.
              if (!etag.empty() && request[boost::beast::http::field::if_none_match] == etag)
                  return HttpsStandin::status(304);
              return answer;
          }) {}

    // Putting a path again replaces its answer, which is how a test makes a server change its mind
    // between two fetches.
    void put(const std::string& path, HttpsStandin::Answer answer) {
        std::lock_guard guard(lock_);
        answers_[path] = std::move(answer);
    }
    // Returns a copy, so a test can walk through it without holding the lock.
    std::vector<HttpsStandin::Request> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::string url(const std::string& path) const { return standin_.base() + path; }
    const std::filesystem::path& ca_file() const { return standin_.ca_file(); }

private:
    std::mutex lock_;
    std::map<std::string, HttpsStandin::Answer> answers_;
    std::vector<HttpsStandin::Request> requests_;
    HttpsStandin standin_;  // last: stops before the rest goes
};

// A resolver that knows a few names and records every connection about to be opened.
struct Recorded {
    // A name that is not listed resolves to no addresses.
    std::map<std::string, std::vector<net::ip::address>> names;
    std::vector<std::string> connections;
    // Both functions refer back to this object, so it has to outlive every fetch that uses them.
    // The first stands in for name lookup; the second is told of each endpoint and keeps its
    // address without the port.
    Network network() {
        return {
            [this](const std::string& host) {
                const auto found = names.find(host);
                return found == names.end() ? std::vector<net::ip::address>{} : found->second;
            },
            [this](const net::ip::tcp::endpoint& endpoint) { connections.push_back(endpoint.address().to_string()); }};
    }
};

TEST(CalendarFetch, AddressesOutsideThePublicInternetAreRefusedBeforeAnyConnection) {
    const FetchRules rules;
    for (const char* address : {"10.0.0.7", "172.20.1.1", "192.168.1.10", "169.254.169.254", "127.0.0.1", "100.64.0.1",
                                "0.0.0.0", "::1", "fe80::1", "fd12:3456::1", "::ffff:10.0.0.7", "::ffff:127.0.0.1"}) {
        // A new recorder for each address, so an empty list of connections speaks for that address
        // alone.
        Recorded recorded;
        recorded.names["calendar.example"] = {net::ip::make_address(address)};
        EXPECT_THROW(
            server::calendars::fetch_calendar("https://calendar.example/team.ics", {}, rules, recorded.network()),
            FetchRefused)
            << address;
        EXPECT_TRUE(recorded.connections.empty()) << address;
    }
    // One private address among public ones is enough to refuse the name.
    Recorded mixed;
    mixed.names["calendar.example"] = {net::ip::make_address("2001:db8::5"), net::ip::make_address("10.0.0.7")};
    EXPECT_THROW(server::calendars::fetch_calendar("https://calendar.example/team.ics", {}, rules, mixed.network()),
                 FetchRefused);
    EXPECT_TRUE(mixed.connections.empty());

    for (const char* typed : {"http://calendar.example/team.ics", "ftp://calendar.example/team.ics",
                              "calendar.example/team.ics", "http://127.0.0.1/team.ics", "file:///etc/passwd"}) {
        Recorded recorded;
        EXPECT_FALSE(server::calendars::subscription_url(typed, rules)) << typed;
        // The fetch refuses the text itself, so a caller that has not gone through
        // subscription_url first is held to the same rule.
        EXPECT_THROW(server::calendars::fetch_calendar(typed, {}, rules, recorded.network()), FetchRefused) << typed;
        EXPECT_TRUE(recorded.connections.empty()) << typed;
    }
    // Surrounding spaces are dropped and webcal is rewritten to https.
    EXPECT_EQ(server::calendars::subscription_url("  webcal://calendar.example/team.ics ", rules),
              "https://calendar.example/team.ics");
}

TEST(CalendarFetch, RedirectsAndAnswersBeyondTheLimitsAreRefused) {
    Published published;
    FetchRules rules;
    rules.allow_loopback = true;
    rules.ca_file = published.ca_file();
    // Small limits keep the test quick: 65,536 bytes and one and a half seconds.
    rules.max_bytes = 64 * 1024;
    rules.timeout = std::chrono::milliseconds(1500);
    Recorded recorded;
    recorded.names["localhost"] = {net::ip::make_address("127.0.0.1")};
    recorded.names["intranet.example"] = {net::ip::make_address("10.1.2.3")};
    // The rules are captured by reference, so taking the authority away at the end of the test
    // changes what this lambda does.
    const auto fetch = [&](const std::string& path) {
        return server::calendars::fetch_calendar(published.url(path), {}, rules, recorded.network());
    };
    published.put("/ok.ics", HttpsStandin::calendar(fixture("all-day-across-months.ics")));
    // The location has no scheme or host, so the fetch has to resolve it against the address it
    // came from.
    published.put("/moved", HttpsStandin::status(301, "/ok.ics"));
    EXPECT_NE(fetch("/moved").body.find("Ski trip"), std::string::npos);

    // The first hop is allowed and the second is not, which shows that the address check is made
    // again for each redirect.
    published.put("/to-private", HttpsStandin::status(302, "https://intranet.example/team.ics"));
    EXPECT_THROW(fetch("/to-private"), FetchRefused);
    // The scheme is checked again as well: an https address may not lead to an http one.
    published.put("/to-http", HttpsStandin::status(302, "http://calendar.example/team.ics"));
    EXPECT_THROW(fetch("/to-http"), FetchRefused);
    for (const auto& address : recorded.connections) EXPECT_EQ(address, "127.0.0.1");

    // Over the size limit, with its length declared and without.
    const auto oversize = [&](const std::string& path) {
        // True only when the fetch fails with the message about the limit. A fetch that succeeds,
        // or a FetchFailed for another reason, gives false.
        try {
            fetch(path);
        } catch (const FetchFailed& error) {
            return std::string(error.what()).find("larger than the limit") != std::string::npos;
        }
        return false;
    };
    // 100 * 1024 is 102,400 bytes, over the limit of 65,536, and this answer declares that length
    // in its head.
    published.put("/huge.ics", HttpsStandin::calendar(std::string(100 * 1024, 'x')));
    EXPECT_TRUE(oversize("/huge.ics"));
    auto chunked = HttpsStandin::calendar(std::string(100 * 1024, 'x'));
    // With no declared length, the excess can be noticed only by counting the bytes as they
    // arrive.
    chunked.chunked = true;
    published.put("/huge-chunked.ics", chunked);
    EXPECT_TRUE(oversize("/huge-chunked.ics"));
    auto endless = HttpsStandin::calendar("");
    // About 14 bytes every 50 ms come to some 420 bytes in 1.5 seconds, far below the size limit,
    // so it is the timeout that has to end this fetch.
    endless.endless = true;
    published.put("/endless.ics", endless);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(fetch("/endless.ics"), FetchFailed);
    // Data keeps arriving, so a limit on silence alone would not fire; the time has to be counted
    // over the whole fetch. Five seconds leaves slack for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A host certificate from an authority nobody trusts.
    rules.ca_file.reset();
    EXPECT_THROW(fetch("/ok.ics"), FetchFailed);
}

class Subscriptions : public ::testing::Test {
protected:
    Subscriptions()
        : server_({}, [this](server::Options& options) {
              options.publishedCalendars.allowLoopback = true;
              options.publishedCalendars.caFile = published_.ca_file();
          }) {}

    void SetUp() override {
        user_ = server_.create_user("subscriber@example.com");
        client_ = std::make_unique<SyncClient>(server_.port());
        ASSERT_TRUE(client_->authenticate(user_.token));
    }

    // Returns the new subscription's id, which the events and failure reports carry as calendarId.
    std::string add(const std::string& path) {
        const auto answer = client_->action("calendarSubscriptionActions.add", {{"url", published_.url(path)}});
        EXPECT_EQ(answer["ok"], true) << answer;
        return answer["value"].value("_id", "");
    }

    // Takes the window in epoch milliseconds and returns the whole value, with both the events and
    // the failedCalendars.
    Json events(std::int64_t from, std::int64_t to) {
        const auto answer =
            client_->action("googleCalendarActions.listVisibleEvents", {{"timeMin", from}, {"timeMax", to}});
        EXPECT_EQ(answer["ok"], true) << answer;
        return answer["value"];
    }

    // One line of text per event, in the order received, so comparing the lists checks the order
    // too. An all-day event reads "Ski trip 2027-01-29..2027-02-03", its end being the first day
    // after it; a timed one gives its start and end in epoch milliseconds.
    static std::vector<std::string> titles_and_times(const Json& events) {
        std::vector<std::string> seen;
        for (const auto& event : events) {
            seen.push_back(event["title"].get<std::string>() + " " +
                           (event["allDay"] == true ? event["startDate"].get<std::string>() + ".." +
                                                          event["endDateExclusive"].get<std::string>()
                                                    : std::to_string(event["start"].get<std::int64_t>()) + "-" +
                                                          std::to_string(event["end"].get<std::int64_t>())));
        }
        return seen;
    }

    // Declared before the server, whose options read its certificate path during construction. It
    // is also destroyed after the server, so the calendars stay reachable while the server shuts
    // down.
    Published published_;
    TestServer server_;
    TestUser user_;
    std::unique_ptr<SyncClient> client_;
};

TEST_F(Subscriptions, RealWorldFilesAreExpandedWithTheirRulesExceptionsAndZones) {
    published_.put("/team.ics", HttpsStandin::calendar(fixture("recurring-with-exceptions.ics")));
    published_.put("/holidays.ics", HttpsStandin::calendar(fixture("all-day-across-months.ics")));
    published_.put("/outlook.ics", HttpsStandin::calendar(fixture("outlook-windows-zones.ics")));
    // The order of these calls shows again below: the list has the team first and Outlook third,
    // and the April window expects the team's stand-up of the 7th ahead of Outlook's review of the
    // 6th.
    add("/team.ics");
    add("/holidays.ics");
    add("/outlook.ics");
    const auto list = client_->subscribe(1, "calendarSubscriptions.list")["value"]["subscriptions"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "チーム定例");
    EXPECT_EQ(list[0]["color"], "#e6c800");
    EXPECT_EQ(list[2]["name"], "Outlook calendar");

    // Mondays and Wednesdays at 09:30 Berlin, six times: Wednesday the 24th left out, Monday the
    // 29th moved to 11:00 (summer time from the 28th), the cancelled lunch nowhere; the holidays'
    // spring break runs from March into April.
    const auto team = events(utc(2027, 3, 20), utc(2027, 4, 5));
    // The six dates are March 22, 24, 29 and 31 and April 5 and 7; the window closes at midnight
    // before the fifth. 09:30 in Berlin is 08:30 UTC on the 22nd but 07:30 on the 31st, after the
    // clocks change, and the moved 11:00 is 09:00 UTC.
    EXPECT_EQ(
        titles_and_times(team["events"]),
        (std::vector<std::string>{
            "Stand-up " + std::to_string(utc(2027, 3, 22, 8, 30)) + "-" + std::to_string(utc(2027, 3, 22, 8, 45)),
            "Stand-up (moved) " + std::to_string(utc(2027, 3, 29, 9)) + "-" + std::to_string(utc(2027, 3, 29, 9, 15)),
            "Stand-up " + std::to_string(utc(2027, 3, 31, 7, 30)) + "-" + std::to_string(utc(2027, 3, 31, 7, 45)),
            "Spring break 2027-03-31..2027-04-05",
        }));
    EXPECT_EQ(team["failedCalendars"], Json::array());
    EXPECT_EQ(team["events"][0]["htmlLink"], "https://calendar.example.com/event/standup");
    EXPECT_EQ(team["events"][0]["calendarName"], "チーム定例");
    EXPECT_EQ(team["events"][0]["provider"], "publishedCalendar");

    // The trip crosses a month's end, and its last day is February 2 because the end date is
    // exclusive.
    EXPECT_EQ(titles_and_times(events(utc(2027, 1, 25), utc(2027, 2, 10))["events"]),
              (std::vector<std::string>{"Ski trip 2027-01-29..2027-02-03"}));
    EXPECT_EQ(events(utc(2027, 1, 25), utc(2027, 2, 10))["events"][0]["status"], "tentative");
    // The window spans the turn of the year; a one-day event ends on the following date.
    EXPECT_EQ(titles_and_times(events(utc(2026, 12, 30), utc(2027, 1, 5))["events"]),
              (std::vector<std::string>{"New Year's Day 2027-01-01..2027-01-02"}));
    // Outlook's Windows zone names: one with its VTIMEZONE in the file, one without.
    EXPECT_EQ(
        titles_and_times(events(utc(2027, 4, 6), utc(2027, 4, 8))["events"]),
        (std::vector<std::string>{
            // The team's stand-up, the sixth and last time.
            "Stand-up " + std::to_string(utc(2027, 4, 7, 7, 30)) + "-" + std::to_string(utc(2027, 4, 7, 7, 45)),
            "Quarterly review " + std::to_string(utc(2027, 4, 6, 12)) + "-" + std::to_string(utc(2027, 4, 6, 13, 30)),
            "Call with Tokyo " + std::to_string(utc(2027, 4, 7, 0)) + "-" + std::to_string(utc(2027, 4, 7, 1)),
        }));
}

TEST_F(Subscriptions, ABrokenCalendarIsReportedAloneAndATwoMegabyteOneIsRead) {
    std::string big = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Nextcloud//EN\r\nX-WR-CALNAME:Big\r\n";
    // Adds one half-hour event for each hour from January 1 until the text reaches 2,097,152
    // bytes. At roughly 320 bytes each that is about 6,600 events, reaching into autumn 2027, so
    // the March window below has some of them too.
    for (int i = 0; big.size() < 2 * 1024 * 1024; ++i) {
        const auto start = utc(2027, 1, 1) + static_cast<std::int64_t>(i) * 3600000;
        const auto when = [](std::int64_t ms) {
            // Cut to whole seconds so that the format prints no fraction: the second event starts
            // at 20270101T010000Z.
            const auto t = date::sys_seconds{std::chrono::seconds(ms / 1000)};
            return date::format("%Y%m%dT%H%M%SZ", t);
        };
        big += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) +
               "@big.example\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:" + when(start) +
               "\r\nDTEND:" + when(start + 1800000) + "\r\nSUMMARY:Event " + std::to_string(i) +
               " with a description of some length\r\nDESCRIPTION:" + std::string(120, 'd') + "\r\nEND:VEVENT\r\n";
    }
    big += "END:VCALENDAR\r\n";
    published_.put("/big.ics", HttpsStandin::calendar(big, "\"v1\""));
    published_.put("/team.ics", HttpsStandin::calendar(fixture("recurring-with-exceptions.ics")));
    published_.put("/broken.ics", HttpsStandin::calendar(fixture("broken.html")));
    // Called directly because add() expects success. The page is served with the content type
    // text/calendar, so it has to be recognised by its body.
    const auto refused = client_->action("calendarSubscriptionActions.add", {{"url", published_.url("/broken.ics")}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].value("message", "").find("does not serve a calendar"), std::string::npos) << refused;

    const auto big_id = add("/big.ics");
    const auto team = add("/team.ics");
    // One event an hour over a day makes 24. The event at midnight on the 3rd falls outside, and
    // the team's stand-ups do not begin until March.
    EXPECT_EQ(events(utc(2027, 1, 2), utc(2027, 1, 3))["events"].size(), 24u);

    // The team calendar's server now answers a sign-in page; both are due for a new fetch.
    published_.put("/team.ics", HttpsStandin::calendar(fixture("broken.html")));
    server_.server().data().write(std::nullopt, {}, [](server::storage::Database& db) {
        // Moves the last fetch of both subscriptions back by 16 minutes, or 960,000 ms, so the
        // test need not wait for them to fall due.
        server::storage::Statement(db, "UPDATE calendar_subscriptions SET fetched_at = fetched_at - 16 * 60000").step();
    });
    const auto answer = events(utc(2027, 3, 20), utc(2027, 3, 23));
    // Exactly one failure: the large calendar, fetched in the same call, is not drawn into it.
    ASSERT_EQ(answer["failedCalendars"].size(), 1u) << answer["failedCalendars"];
    EXPECT_EQ(answer["failedCalendars"][0]["calendarId"], team);
    EXPECT_EQ(answer["failedCalendars"][0]["calendarName"], "チーム定例");
    EXPECT_EQ(answer["failedCalendars"][0]["code"], "provider_failed");
    // The big one came back unchanged (asked with its ETag); the last good copy of the team's still shows.
    const auto requests = published_.requests();
    // The first fetch had no tag to send, so just one request carries it: the one made after the
    // subscriptions fell due.
    EXPECT_EQ(std::count_if(
                  requests.begin(), requests.end(),
                  [](const auto& request) { return request[boost::beast::http::field::if_none_match] == "\"v1\""; }),
              1);
    std::set<std::string> calendars;
    for (const auto& event : answer["events"]) calendars.insert(event["calendarId"]);
    // Events from both calendars are present, although the team's is also listed as failed.
    EXPECT_EQ(calendars, (std::set<std::string>{big_id, team}));
}

}  // namespace
}  // namespace moradune::testing
