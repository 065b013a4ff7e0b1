#pragma once
// The whole service with the Google stand-in in Google's place and one user, Alice, who has
// some of everything: tasks (scheduled, carried with a continuation, done, repeating), a
// category, a time block, reminder preferences, feedback, a password, a calendar feed, a
// subscribed published calendar and a Google connection with two calendars. For the sweeps that call every function of
// the catalogue.

#include "auth_steps.hpp"
#include "functions/registry.hpp"
#include "google_standin.hpp"
#include "https_standin.hpp"
#include "http_browser.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace moradune::testing {

// GoogleTest makes a new fixture object for each test, so each one starts its own server and fills
// Alice's account again.
class SweepTest : public ::testing::Test {
protected:
    // Times go to the service as milliseconds since the epoch, so hours and days are counted in
    // them: a day is 86400000.
    static constexpr std::int64_t kHourMs = 3600000;
    static constexpr std::int64_t kDayMs = 24 * kHourMs;
    // Every text of Alice's carries it, so that a leak shows in any answer.
    static constexpr const char* kMark = "alice-secret";

    // Reads the wall clock, not a steady one, because the result has to name a real date.
    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    SweepTest()
        : standin_("sweep-client", "sweep-secret", sample_account(now_ms())),
          published_([](const HttpsStandin::Request&) {
              // The request is ignored, so any path gets this calendar. Its daily rule has neither
              // COUNT nor UNTIL, so it has an event on each day from its start on.
              return HttpsStandin::calendar(
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Published\r\nBEGIN:VEVENT\r\nUID:one@example.com\r\n"
                  "DTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20260101\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Every day\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n");
          }),
          server_({}, [this](server::Options& options) {
              options.googleCalendar.clientId = "sweep-client";
              options.googleCalendar.clientSecret = "sweep-secret";
              options.googleCalendar.authBase = standin_.base();
              options.googleCalendar.tokenBase = standin_.base();
              options.googleCalendar.apiBase = standin_.base();
              options.publicHosts = {"planner.example.com"};
              options.publishedCalendars.allowLoopback = true;
              options.publishedCalendars.caFile = published_.ca_file();
          }) {}

    // A failed ASSERT in here ends the setup and GoogleTest skips the test body. The checks in
    // value() and ok() only note a failure and let the setup run on.
    void SetUp() override {
        HttpBrowser browser(server_.port());
        const auto signed_up = sign_up(browser, "alice@example.com");
        alice_id = signed_up.user_id;
        alice = std::make_unique<SyncClient>(server_.port());
        ASSERT_TRUE(alice->authenticate(signed_up.backend_token));

        // Midnight UTC of the current day, by taking off what has passed of it: 1000000000 leaves
        // a remainder of 49600000, which gives 950400000, exactly 11 days.
        const std::int64_t today = now_ms() - now_ms() % kDayMs;
        // The window holds each task start set below, from 7 hours into today to 2 days and 9
        // hours ahead.
        alice_from = today - kDayMs;
        alice_to = today + 3 * kDayMs;
        // Made before the tasks, since the draft names its category by this text and not by id;
        // the two strings have to stay the same.
        category =
            value(alice->mutation("categories.create", {{"name", std::string(kMark) + " work"}, {"color", "#1d4ed8"}}));
        scheduled = create({{"title", std::string(kMark) + " draft"},
                            {"scheduledStart", today + kDayMs + 9 * kHourMs},
                            {"categoryName", std::string(kMark) + " work"}});
        carried = create({{"title", std::string(kMark) + " carried"}, {"scheduledStart", today + 8 * kHourMs}});
        continuation = value(alice->mutation("tasks.createContinuation", {{"id", carried}}));
        done = create({{"title", std::string(kMark) + " done"}, {"scheduledStart", today + 7 * kHourMs}});
        ok(alice->mutation("tasks.markDone", {{"id", done}}));
        // Starts as an ordinary task; the rule is then made from it by its id, so it has to exist
        // first.
        occurrence =
            create({{"title", std::string(kMark) + " standup"}, {"scheduledStart", today + 2 * kDayMs + 9 * kHourMs}});
        task_rule = value(alice->mutation("recurring.createFromTask", {{"taskId", occurrence}, {"freq", "daily"}}));
        // One span ended by starting the next, which keeps running.
        worked_span = value(alice->mutation("workSpans.start", {{"taskId", scheduled}}));
        running_span = value(alice->mutation("workSpans.start", {{"taskId", occurrence}}));
        // 480 minutes from 23:00 end at 07:00 the next day, so this block crosses midnight.
        block = value(alice->mutation("recurring.create", {{"title", std::string(kMark) + " sleep"},
                                                           {"color", "#94a3b8"},
                                                           {"durationMin", 480},
                                                           {"freq", "daily"},
                                                           {"timeOfDay", "23:00"},
                                                           {"startDate", today},
                                                           {"kind", "block"}}));
        ok(alice->mutation("notificationPreferences.save",
                           {{"dailyReview", {{"enabled", true}, {"timeOfDay", "21:00"}, {"skipWeekends", true}}},
                            {"taskNotify", {{"enabled", true}, {"leadMin", 5}, {"includeBlocks", true}}}}));
        // No id of the feedback is kept, so a leak of it is found by the mark in its body.
        ok(alice->mutation("feedback.send", {{"kind", "bug"},
                                             {"body", std::string(kMark) + " report"},
                                             {"includeContact", true},
                                             {"platform", "desktop"},
                                             {"appVersion", "1.0.0"},
                                             {"appVariant", "production"}}));
        // This action and the next answer an object rather than a bare id, so value() doesn't fit:
        // the answer is checked and the wanted member taken out.
        const auto feed = alice->action("calendarFeedActions.createAddress", {{"includeNotes", true}});
        ok(feed);
        feed_path = feed["value"].value("path", "");
        const auto subscribed =
            alice->action("calendarSubscriptionActions.add", {{"url", published_.base() + "/alice.ics"}});
        ok(subscribed);
        subscription = subscribed["value"].value("_id", "");
        connect_google(*alice);
        // The connection has to exist by now. Query 900 stays subscribed on Alice's client; call()
        // numbers its queries from 1001 up, so the two can't meet. The part wanted is copied out,
        // because the answer itself is gone after this line.
        const auto overview = alice->subscribe(900, "googleCalendar.overview")["value"]["connections"];
        ASSERT_EQ(overview.size(), 1u) << overview;
        connection = overview[0]["_id"];
        // The first calendar's id is the one kept for the leak checks.
        calendar = overview[0]["calendars"][0]["_id"];
    }

    // beginOAuth, the stand-in's consent page and back to the service's callback.
    void connect_google(SyncClient& client) {
        const auto begun = client.action("googleCalendarActions.beginOAuth");
        // A failed ASSERT in this function leaves only this function; SetUp goes on to its own
        // check that there is exactly one connection.
        ASSERT_EQ(begun["ok"], true) << begun;
        const std::string url = begun["value"]["authorizationUrl"];
        // Searching from the end finds the colon before the port and not the one after the scheme:
        // a base ending in ":41234" gives 41234.
        const auto google_port =
            static_cast<std::uint16_t>(std::stoi(standin_.base().substr(standin_.base().rfind(':') + 1)));
        // The browser is given a port and a path, so the base is cut off the front of the address.
        // That works because authBase was set to this same base.
        const auto consent = HttpBrowser(google_port).get(url.substr(standin_.base().size()));
        ASSERT_EQ(consent.status, 302u) << consent.body;
        // The redirect is followed by hand, on the server's real port, with the target taken from
        // the Location header.
        const auto back = HttpBrowser(server_.port()).get(target_of(consent.header("location")));
        ASSERT_EQ(back.status, 200u) << back.body;
    }

    // Every id of Alice's records, for the leak checks.
    std::vector<std::string> alice_ids() const {
        // A record added to SetUp has to be listed here too, or shows_alice won't look for its id.
        // Alice's user id is not in the list, so an answer holding that alone doesn't count.
        return {category, scheduled,  carried,  continuation, done,        occurrence,  task_rule,
                block,    connection, calendar, subscription, worked_span, running_span};
    }

    // Whether an answer shows anything of Alice's.
    bool shows_alice(const Json& answer) const {
        // Searching the dumped text reaches any depth of the answer, keys as well as values.
        const auto text = answer.dump();
        // The address doesn't carry the mark, so it is looked for separately.
        if (text.find(kMark) != std::string::npos || text.find("standin@example.com") != std::string::npos) return true;
        // Each id has to be non-empty: an empty string is found in any text and would make each
        // answer count as showing Alice.
        const auto ids = alice_ids();
        return std::any_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return text.find(id) != std::string::npos; });
    }

    // Every row of every table that belongs to `user`, or to nobody in particular; sorted.
    std::string snapshot(const std::string& user) {
        return server_.server().data().leased([&](server::storage::Database& db) {
            const bool postgres = db.dialect() == server::storage::Dialect::postgresql;
            // The tables come from the database's own catalogue, so a new one is covered with no
            // change here. Both dialects answer the same two columns, the name and whether there
            // is a user_id column, so one loop reads either.
            const std::string tables_sql =
                postgres
                    ? "SELECT t.table_name, EXISTS (SELECT 1 FROM information_schema.columns c WHERE "
                      "c.table_schema = t.table_schema AND c.table_name = t.table_name AND c.column_name = 'user_id') "
                      "FROM information_schema.tables t WHERE t.table_schema = current_schema() ORDER BY 1"
                    : "SELECT m.name, EXISTS (SELECT 1 FROM pragma_table_info(m.name) p WHERE p.name = 'user_id') "
                      "FROM sqlite_master m WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY 1";
            std::vector<std::pair<std::string, bool>> tables;
            server::storage::Statement list(db, tables_sql);
            while (list.step()) tables.emplace_back(list.column_text(0), list.column_int64(1) != 0);
            std::vector<std::string> rows;
            for (const auto& [table, owned] : tables) {
                // The users table is matched on its own id and an owned table on user_id. The rest
                // are read whole, so a change there shows whoever made it.
                const std::string where = table == "users" ? " WHERE id = ?1" : owned ? " WHERE user_id = ?1" : "";
                // A table name can't be a bound parameter, so it is joined into the text; it comes
                // from the catalogue query above.
                server::storage::Statement query(db, "SELECT * FROM " + table + where);
                // Without a WHERE there is no ?1 to bind.
                if (!where.empty()) query.bind(1, user);
                while (query.step()) {
                    // Leading with the table name keeps equal rows of two tables apart and tells a
                    // reader where a change happened, as in "tasks|t1|NULL|open".
                    std::string row = table;
                    for (int column = 0; column < query.column_count(); ++column)
                        row += query.column_is_null(column) ? "|NULL" : "|" + query.column_text(column);
                    rows.push_back(std::move(row));
                }
            }
            // A SELECT without ORDER BY promises no order; sorting makes equal contents give equal
            // text.
            std::sort(rows.begin(), rows.end());
            std::string all;
            for (const auto& row : rows) all += row + "\n";
            return all;
        });
    }

    // The rows in only one of two snapshots, "-" before and "+" after; empty when they agree.
    static std::string row_changes(const std::string& before, const std::string& after) {
        const auto lines = [](const std::string& text) {
            // A multiset keeps repeated rows, so losing one of two equal rows still shows, and it
            // is sorted, as set_difference requires.
            std::multiset<std::string> rows;
            std::size_t start = 0;
            // Each row ends with a line break, as snapshot writes it; empty text gives no rows.
            for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                rows.insert(text.substr(start, end - start));
            return rows;
        };
        // Before "a", "b" and after "b", "c" give "- a" and "+ c". An edited row appears twice,
        // once as it was and once as it is.
        const auto old_rows = lines(before), new_rows = lines(after);
        std::vector<std::string> gone, came;
        std::set_difference(old_rows.begin(), old_rows.end(), new_rows.begin(), new_rows.end(),
                            std::back_inserter(gone));
        std::set_difference(new_rows.begin(), new_rows.end(), old_rows.begin(), old_rows.end(),
                            std::back_inserter(came));
        std::string changes;
        // The cut to 300 comes after the comparison, so rows that differ only further on are still
        // reported.
        for (const auto& row : gone) changes += "- " + row.substr(0, 300) + "\n";
        for (const auto& row : came) changes += "+ " + row.substr(0, 300) + "\n";
        return changes;
    }

    // Calls `function` in the way its kind asks; answers the result message, or for a query
    // its first update without the query id.
    Json call(SyncClient& client, const std::string& function, const Json& args) {
        const auto* def = server_.server().functions().find(function);
        // An unknown name throws, which fails the test instead of passing as an empty answer.
        if (def == nullptr) throw std::logic_error("no function " + function);
        switch (def->kind) {
            case server::functions::Kind::query: {
                // Each query gets an id not used before, so the update that comes back belongs to
                // this call.
                auto update = client.subscribe(++queries_, function, args);
                // Unsubscribed at once, so that later writes don't send updates for it.
                client.unsubscribe(queries_);
                // The id differs from call to call and would make equal answers compare as
                // different.
                update.erase("queryId");
                return update;
            }
            case server::functions::Kind::mutation: return client.mutation(function, args);
            case server::functions::Kind::action: return client.action(function, args);
        }
        return {};
    }

    std::string create(const Json& args) { return value(alice->mutation("tasks.create", args)); }

    // EXPECT rather than ASSERT, which needs a function returning void.
    static std::string value(const Json& answer) {
        EXPECT_EQ(answer["ok"], true) << answer;
        // The default serves only when the member is absent; one that is there but isn't text,
        // null included, makes get throw.
        return answer.value("value", Json("")).get<std::string>();
    }
    static void ok(const Json& answer) { EXPECT_EQ(answer["ok"], true) << answer; }

    GoogleStandin standin_;
    HttpsStandin published_;  // a published calendar
    TestServer server_;
    std::unique_ptr<SyncClient> alice;
    std::string alice_id;
    std::int64_t alice_from = 0, alice_to = 0;
    std::string category, scheduled, carried, continuation, done, occurrence, task_rule, block, connection, calendar;
    std::string feed_path, subscription;
    std::string worked_span, running_span;
    std::int64_t queries_ = 1000;
};

}  // namespace moradune::testing
