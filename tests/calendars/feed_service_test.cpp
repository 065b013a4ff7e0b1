// The feed through the real service: its address is shown once and kept only as a digest,
// answers conditional requests, and a wrong, old or turned-off address is a missing page.

#include "figures.hpp"
#include "http_browser.hpp"
#include "log/log.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace moradune::testing {
namespace {

constexpr std::int64_t kHourMs = 3600000;

// Wall-clock time as epoch milliseconds, the unit that the tests pass as a task's scheduledStart.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each test gets its own server, user and signed-in client. The public host is what makes a feed
// address available: the last test starts a server without one and is refused.
class FeedService : public ::testing::Test {
protected:
    FeedService() : server_({}, [](server::Options& options) { options.publicHosts = {"planner.example.com"}; }) {}

    void SetUp() override {
        user_ = server_.create_user("feed@example.com");
        client_ = std::make_unique<SyncClient>(server_.port(), "Asia/Tokyo");
        // A fatal failure in SetUp keeps the test body from running with a client that is not
        // signed in.
        ASSERT_TRUE(client_->authenticate(user_.token));
    }

    // Returns the path alone, without scheme or host, ready for get(). Each call makes a new
    // address and puts the previous one out of use, so a test that needs both must keep the first.
    // A refusal is recorded by EXPECT, because ASSERT cannot be used in a function that returns a
    // value.
    std::string new_address(const Json& args = Json::object()) {
        const auto answer = client_->action("calendarFeedActions.createAddress", args);
        EXPECT_EQ(answer["ok"], true) << answer;
        return answer["value"]["path"];
    }

    // A new HttpBrowser for each call, so conditional headers are sent only when a test passes
    // them in.
    HttpAnswer get(const std::string& path, const HttpBrowser::Headers& headers = {}) {
        return HttpBrowser(server_.port()).get(path, headers);
    }

    // Every stored text of every table, to look for a secret in it.
    std::string everything_stored() {
        return server_.server().data().leased([](server::storage::Database& db) {
            const bool postgres = db.dialect() == server::storage::Dialect::postgresql;
            server::storage::Statement tables(
                db, postgres ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
                             : "SELECT name FROM sqlite_master WHERE type = 'table'");
            // The names are gathered first, so the table listing has been read to its end before
            // the first row query starts.
            std::vector<std::string> names;
            while (tables.step()) names.push_back(tables.column_text(0));
            std::string all;
            for (const auto& name : names) {
                // The name is joined into the text because an SQL parameter cannot stand for a
                // table.
                server::storage::Statement rows(db, "SELECT * FROM " + name);
                // Nulls are skipped, and the newline after each value keeps neighbouring columns
                // from running together into a match that no single column holds.
                while (rows.step())
                    for (int column = 0; column < rows.column_count(); ++column)
                        if (!rows.column_is_null(column)) all += rows.column_text(column) + "\n";
            }
            return all;
        });
    }

    TestServer server_;
    TestUser user_;
    std::unique_ptr<SyncClient> client_;
};

TEST_F(FeedService, TheAddressServesThePlanAndIsKeptOnlyAsADigest) {
    // The last full hour plus a day. If the clock reads 7,500,000, the remainder is 300,000, which
    // gives 7,200,000 + 86,400,000 = 93,600,000.
    const auto start = now_ms() - now_ms() % kHourMs + 24 * kHourMs;
    const auto task =
        client_->mutation("tasks.create", {{"title", "Dentist"}, {"scheduledStart", start}, {"durationMin", 30}});
    ASSERT_EQ(task["ok"], true);
    // The notes are in place before the feed is first read, so their absence there comes from the
    // feed's setting and not from missing data.
    ASSERT_EQ(client_->mutation("tasks.update",
                                {{"id", task["value"]}, {"title", "Dentist"}, {"notes", "bring the card"}})["ok"],
              true);

    // Before an address exists the result has no includeNotes field at all. Subscription 1 stays
    // open and is read again through result(1) once the address is made.
    EXPECT_EQ(client_->subscribe(1, "calendarFeed.get")["value"], Json({{"available", true}, {"enabled", false}}));
    const auto path = new_address();
    // "/calendar/" has 10 characters and ".ics" has 4, so a secret of 43 makes a path of 57.
    ASSERT_EQ(path.size(), std::string("/calendar/.ics").size() + 43) << path;
    const auto secret = path.substr(10, 43);
    EXPECT_EQ(everything_stored().find(secret), std::string::npos) << "the secret is stored in the clear";
    EXPECT_EQ(client_->result(1), Json({{"available", true}, {"enabled", true}, {"includeNotes", false}}));

    const auto answer = get(path);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "text/calendar; charset=utf-8");
    EXPECT_NE(answer.body.find("SUMMARY:Dentist"), std::string::npos) << answer.body;
    // The UID is built from the task's id, so the entry keeps its identity when the title changes.
    EXPECT_NE(answer.body.find("UID:" + task["value"].get<std::string>() + "@moradune"), std::string::npos);
    EXPECT_EQ(answer.body.find("bring the card"), std::string::npos) << "titles only by default";

    ASSERT_EQ(client_->mutation("calendarFeed.setIncludeNotes", {{"includeNotes", true}})["ok"], true);
    // The same path is read again: changing the setting needs no new address.
    EXPECT_NE(get(path).body.find("DESCRIPTION:bring the card"), std::string::npos);
}

TEST_F(FeedService, ConditionalRequestsAreAnsweredNotModifiedUntilThePlanChanges) {
    const auto path = new_address();
    const auto first = get(path);
    ASSERT_EQ(first.status, 200u);
    const auto etag = first.header("etag");
    const auto modified = first.header("last-modified");
    // Without both validators the conditional requests below would carry empty headers and prove
    // nothing.
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());

    // With a tag of "abc" the second form sends "x", W/"abc", which matches only if the server
    // goes through the whole list and disregards the weak mark.
    for (const HttpBrowser::Headers& headers :
         {HttpBrowser::Headers{{"If-None-Match", etag}}, HttpBrowser::Headers{{"If-None-Match", "\"x\", W/" + etag}},
          HttpBrowser::Headers{{"If-Modified-Since", modified}}}) {
        const auto again = get(path, headers);
        EXPECT_EQ(again.status, 304u) << headers[0].second;
        EXPECT_EQ(again.body, "");
        // The 304 has no body but must still name the tag it stands for.
        EXPECT_EQ(again.header("etag"), etag);
    }
    // A tag that does not match, or a date before the plan existed, must bring the whole feed.
    EXPECT_EQ(get(path, {{"If-None-Match", "\"other\""}}).status, 200u);
    EXPECT_EQ(get(path, {{"If-Modified-Since", "Thu, 01 Jan 2015 00:00:00 GMT"}}).status, 200u);

    ASSERT_EQ(client_->mutation("tasks.create", {{"title", "New"}, {"scheduledStart", now_ms() + kHourMs}})["ok"],
              true);
    // Only the tag is sent here. Last-Modified counts whole seconds, so a change within the same
    // second would not show in it.
    const auto changed = get(path, {{"If-None-Match", etag}});
    EXPECT_EQ(changed.status, 200u);
    EXPECT_NE(changed.header("etag"), etag);
    EXPECT_NE(changed.body.find("SUMMARY:New"), std::string::npos);
}

TEST_F(FeedService, WrongOldAndTurnedOffAddressesAreMissingPagesAndTheLogMasksThem) {
    const auto missing = get("/calendar/nothing-here.ics");
    ASSERT_EQ(missing.status, 404u);
    // Compares with the answer for a path that was never an address, so a caller cannot tell a
    // wrong, replaced or disabled address from one that never existed.
    const auto same_as_missing = [&](const HttpAnswer& answer) {
        EXPECT_EQ(answer.status, missing.status);
        EXPECT_EQ(answer.body, missing.body);
        EXPECT_EQ(answer.header("content-type"), missing.header("content-type"));
        EXPECT_EQ(answer.header("etag"), "");
    };
    const auto old = new_address();
    std::vector<std::string> lines;
    const auto level = server::log::level();
    server::log::set_level(server::log::Level::debug);
    server::log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(get(old).status, 200u);
    // The second address replaces the first, which answered 200 just above.
    const auto current = new_address();
    same_as_missing(get(old));
    auto wrong = current;
    // Position 20 lies within the secret, which fills positions 10 to 52. The swap always changes
    // the character ('A' becomes 'B', 'k' becomes 'A') and keeps the length, so only the value is
    // wrong.
    wrong[20] = wrong[20] == 'A' ? 'B' : 'A';
    same_as_missing(get(wrong));
    EXPECT_EQ(get(current).status, 200u);
    ASSERT_EQ(client_->mutation("calendarFeed.disable")["ok"], true);
    same_as_missing(get(current));
    server::log::reset_sink();
    server::log::set_level(level);

    // With no captured line the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(old.substr(10, 43)), std::string::npos) << line;
        EXPECT_EQ(line.find(current.substr(10, 43)), std::string::npos) << line;
    }
}

TEST(FeedServiceOnLoopback, TheEmbeddedBackendOffersNoAddress) {
    TestServer server;  // no public host: nothing outside this computer reaches it
    const auto user = server.create_user("local@example.com");
    SyncClient client(server.port());
    ASSERT_TRUE(client.authenticate(user.token));
    EXPECT_EQ(client.subscribe(1, "calendarFeed.get")["value"], Json({{"available", false}, {"enabled", false}}));
    // The refusal arrives as an ordinary answer with ok false and a message, which the test reads
    // for its reason.
    const auto refused = client.action("calendarFeedActions.createAddress");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].value("message", "").find("cannot reach"), std::string::npos) << refused;
}

}  // namespace
}  // namespace moradune::testing
