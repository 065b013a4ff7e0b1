// The planner's functions end to end: the real service, its sync protocol and its clock.

#include "recurrence/local_time.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace moradune::testing;
namespace recurrence = moradune::server::recurrence;

// Each test gets a server of its own with two users. `server` is declared first because creating
// the users needs it.
class PlannerLive : public testing::Test {
protected:
    TestServer server;
    TestUser alice = server.create_user("alice@example.com");
    TestUser bob = server.create_user("bob@example.com");

    std::unique_ptr<SyncClient> client_for(const TestUser& user, const std::string& zone) {
        auto client = std::make_unique<SyncClient>(server.port(), zone);
        EXPECT_TRUE(client->authenticate(user.token));
        return client;
    }
};

TEST_F(PlannerLive, CaptureReachesTheListsBeforeItsResult) {
    auto client = client_for(alice, "Asia/Tokyo");
    client->subscribe(1, "tasks.list");
    client->subscribe(2, "categories.list");
    const Json result = client->mutation("tasks.create", {{"title", " Buy milk "}, {"categoryName", "Errands"}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    // Read straight after the mutation has returned, with no further wait: the new list must have
    // reached the client before the result did.
    const Json list = client->result(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["_id"], result["value"]);
    EXPECT_EQ(list[0]["title"], "Buy milk");
    // No category existed, so "Errands" was created along with the task, and the task refers to
    // the one in the second subscription.
    EXPECT_EQ(list[0]["categoryId"], client->result(2)[0]["_id"]);
    EXPECT_EQ(client->result(2)[0]["color"], "#14b8a6");

    // A refused feedback carries its reason as data; another user's id is simply not found.
    const Json refused = client->mutation("feedback.send", {{"kind", "bug"},
                                                            {"body", "  "},
                                                            {"includeContact", false},
                                                            {"platform", "desktop"},
                                                            {"appVersion", "0.13.1"},
                                                            {"appVariant", "production"}});
    EXPECT_EQ(refused["error"], (Json{{"message", "Invalid argument `body`: must not be empty"},
                                      {"code", "invalid_argument"},
                                      {"details", {{"argument", "body"}, {"problem", "empty"}}},
                                      {"data", "本文を入力してください"}}));
    auto other = client_for(bob, "Asia/Tokyo");
    // The whole error is compared, so Bob learns nothing beyond "not found", not even that the
    // task exists.
    EXPECT_EQ(other->mutation("tasks.markDone", {{"id", result["value"]}})["error"],
              (Json{{"message", "Task not found"}, {"code", "not_found"}, {"details", {{"record", "task"}}}}));
    EXPECT_EQ(other->subscribe(1, "tasks.list")["value"], Json::array());
    // Bob's attempt must not have marked Alice's task done.
    EXPECT_EQ(client->result(1)[0]["status"], "open");
}

TEST_F(PlannerLive, BlocksRunInTheZoneTheyWereMadeInAndKeepTheirIds) {
    const auto& new_york = *date::locate_zone("America/New_York");
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Tomorrow in New York, not in the zone of the machine. Its 07:00 is still ahead at whatever
    // hour the test runs.
    const recurrence::Day tomorrow = recurrence::local_day(now, new_york) + date::days{1};

    auto client = client_for(alice, "America/New_York");
    client->subscribe(1, "tasks.list");
    const Json created =
        client->mutation("recurring.create", {{"title", "Breakfast"},
                                              {"color", "#f97316"},
                                              {"durationMin", 30},
                                              {"freq", "daily"},
                                              {"timeOfDay", "07:00"},
                                              {"startDate", recurrence::local_midnight(tomorrow, new_york)},
                                              {"kind", "block"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const Json before = client->result(1);
    // 400 daily occurrences span more than a year, so the check below crosses New York's clock
    // changes in both directions. The local time must stay at 7 * 60 = 420 minutes although the
    // distance to UTC shifts.
    ASSERT_GE(before.size(), 400u);
    for (const Json& occurrence : before) {
        EXPECT_EQ(occurrence["kind"], "block");
        EXPECT_EQ(recurrence::local_minute_of_day(occurrence["scheduledStart"], new_york), 7 * 60);
    }
    EXPECT_EQ(before[0]["scheduledStart"], recurrence::zoned_wall_time_to_epoch(tomorrow, 7 * 60, new_york));

    // The old connection is dropped before the server goes down; client_for() then connects afresh
    // to the port the server has after the restart.
    client.reset();
    server.restart();
    auto again = client_for(alice, "Asia/Tokyo");
    // The second client reports Tokyo as its zone, yet the whole list must be equal, ids and start
    // times included. The block therefore keeps the zone it was created in, and its occurrences
    // keep their ids across the restart.
    EXPECT_EQ(again->subscribe(1, "tasks.list")["value"], before);
}

}  // namespace
