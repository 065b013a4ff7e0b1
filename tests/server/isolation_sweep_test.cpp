// A second user, Bob, calls every function of the service's catalogue through the sync
// socket: with Alice's ids where a function takes one, over Alice's times where it takes a
// range, and plainly otherwise. Nothing of Alice's is read or changed, and each refusal reads
// exactly as for an id that never existed.

#include "figures.hpp"
#include "sweep_fixture.hpp"

#include <set>

namespace moradune::testing {
namespace {

// Arguments with "ID" where the foreign or the missing id goes.
struct Attempt {
    // The name as registered in the catalogue. The completeness test compares these names with the
    // server's own list.
    std::string function;
    // May hold the placeholder at any depth, for instance inside a list or a nested "move" object.
    Json args;
    // Decides how the row is run: with an id, the call is made twice and the answers compared;
    // empty, it is made once and must succeed.
    std::string foreign;  // empty: the call takes no id of Alice's
};

// Walks the arguments recursively and swaps values that are exactly the string "ID". For {"ids":
// ["ID"]} it descends into the object, then the array, and replaces the one element. Keys and
// other strings stay as they are.
Json with_id(const Json& args, const std::string& id) {
    if (args.is_string()) return args == "ID" ? Json(id) : args;
    // Works on a copy, because the same arguments are filled in twice, once with the missing id
    // and once with the foreign one.
    Json replaced = args;
    if (args.is_array() || args.is_object())
        for (auto& value : replaced) value = with_id(value, id);
    return replaced;
}

// The answer without what differs between two calls anyway.
Json comparable(Json answer) {
    // Everything else is left in, the error text included, so any difference in wording between a
    // foreign and a missing id shows up in the comparison. Erasing a key that isn't there does
    // nothing.
    answer.erase("requestId");
    answer.erase("version");
    return answer;
}

// Adds Bob to the world that SweepTest prepares for Alice. He gets a task and a rule of his own,
// so that calls taking two ids can combine a valid one of his with one of hers.
class IsolationSweep : public SweepTest {
protected:
    void SetUp() override {
        // Has to come first: the server, Alice's records and the times used below come from the
        // base fixture.
        SweepTest::SetUp();
        bob_user = server_.create_user("bob@example.com");
        bob = std::make_unique<SyncClient>(server_.port());
        // An assertion failing here keeps the test body from running, where a client without a
        // session would be refused for the wrong reason.
        ASSERT_TRUE(bob->authenticate(bob_user.token));
        // Bob's tasks start one and two days after the end of Alice's range, so his own records
        // stay apart from the times at which hers are looked for.
        bobs_task = value(bob->mutation("tasks.create", {{"title", "Mine"}, {"scheduledStart", alice_to + kDayMs}}));
        const auto repeating =
            value(bob->mutation("tasks.create", {{"title", "Gym"}, {"scheduledStart", alice_to + 2 * kDayMs}}));
        // The rule is made from his second task. The sweep later updates it with Alice's category,
        // so the foreign category is the only thing wrong with that call.
        bobs_rule = value(bob->mutation("recurring.createFromTask", {{"taskId", repeating}, {"freq", "daily"}}));
        // Bob's live list stays open through the sweep: no transition may carry Alice's records.
        bob->subscribe(1, "tasks.list");
    }

    // Built from the ids the fixture holds at that moment, so it must be called after SetUp. Each
    // call returns a fresh list with the same rows.
    std::vector<Attempt> sweep() const {
        const Json block_fields = {{"title", "x"},    {"color", "#000000"},   {"durationMin", 60},
                                   {"freq", "daily"}, {"timeOfDay", "07:00"}, {"startDate", alice_from}};
        // Like the fields of a block but without a color and shorter. These are the arguments for
        // rules that make tasks.
        const Json task_rule_fields = {
            {"title", "x"}, {"durationMin", 15}, {"freq", "daily"}, {"timeOfDay", "07:00"}, {"startDate", alice_from}};
        // Takes the fields by value, so adding an id or a kind for one row leaves the shared
        // constants untouched for the next.
        const auto with = [](Json fields, const Json& extra) {
            fields.update(extra);
            return fields;
        };
        // Exactly the span of Alice's records: a query that selected by time and forgot the user
        // would return them here.
        const Json range = {{"from", alice_from}, {"to", alice_to}};
        // The rows run in this order against one server, so what Bob creates in an earlier row is
        // still there for the later ones. Some functions appear several times because they take
        // different kinds of ids, or because the foreign id can stand in different arguments:
        // "tasks.setCategory" is tried once with Alice's task and once with Bob's task and Alice's
        // category. A row for a new function needs an empty last field if it should succeed, or
        // the id of a record of Alice's if it should be refused.
        return {
            {"tasks.list", Json::object(), ""},
            {"tasks.window", range, ""},
            {"tasks.get", {{"id", "ID"}}, scheduled},
            {"tasks.get", {{"id", "ID"}}, done},
            {"tasks.get", {{"id", "ID"}}, occurrence},
            {"tasks.create",
             {{"title", "Bob's"}, {"scheduledStart", alice_from + kHourMs}, {"categoryName", "Bob's"}},
             ""},
            {"tasks.setSchedule", {{"id", "ID"}}, scheduled},
            {"tasks.markDone", {{"id", "ID"}}, scheduled},
            {"tasks.markDone", {{"id", "ID"}}, carried},
            {"tasks.reopen", {{"id", "ID"}}, done},
            {"tasks.reorderInbox", {{"ids", {"ID"}}}, scheduled},
            {"tasks.reorderInbox", {{"ids", Json::array()}, {"move", {{"id", "ID"}}}}, scheduled},
            {"tasks.reorderInbox",
             {{"ids", Json::array()}, {"move", {{"id", bobs_task}, {"categoryId", "ID"}}}},
             category},
            {"tasks.setCategory", {{"id", "ID"}}, scheduled},
            {"tasks.setCategory", {{"id", bobs_task}, {"categoryId", "ID"}}, category},
            {"tasks.update", {{"id", "ID"}, {"title", "stolen"}}, scheduled},
            {"tasks.update", {{"id", bobs_task}, {"title", "Mine"}, {"categoryId", "ID"}}, category},
            {"tasks.remove", {{"id", "ID"}}, scheduled},
            {"tasks.remove", {{"id", "ID"}}, continuation},
            {"tasks.remove", {{"id", "ID"}}, occurrence},
            {"tasks.createContinuation", {{"id", "ID"}}, scheduled},
            {"tasks.doneSummary", range, ""},
            {"tasks.doneEarliest", Json::object(), ""},
            {"tasks.doneRange", range, ""},
            {"categories.list", Json::object(), ""},
            {"categories.create", {{"name", "Bob's own"}, {"color", "#000000"}}, ""},
            {"categories.update", {{"id", "ID"}, {"name", "x"}, {"color", "#000000"}}, category},
            {"categories.remove", {{"id", "ID"}}, category},
            {"categories.reorder", {{"ids", {"ID"}}}, category},
            {"recurring.get", {{"id", "ID"}}, task_rule},
            {"recurring.get", {{"id", "ID"}}, block},
            {"recurring.list", {{"kind", "block"}}, ""},
            {"recurring.create", with(block_fields, {{"kind", "block"}}), ""},
            {"recurring.update", with(block_fields, {{"id", "ID"}}), block},
            {"recurring.update", with(task_rule_fields, {{"id", "ID"}}), task_rule},
            {"recurring.update", with(task_rule_fields, {{"id", bobs_rule}, {"categoryId", "ID"}}), category},
            {"recurring.remove", {{"id", "ID"}}, block},
            {"recurring.remove", {{"id", "ID"}}, task_rule},
            {"recurring.createFromTask", {{"taskId", "ID"}, {"freq", "daily"}}, scheduled},
            {"recurring.stopForTask", {{"taskId", "ID"}}, occurrence},
            {"recurring.rescheduleInstance",
             {{"taskId", "ID"}, {"scheduledStart", alice_to}, {"durationMin", 30}, {"scope", "all"}},
             occurrence},
            {"notificationPreferences.get", Json::object(), ""},
            {"notificationPreferences.save",
             {{"dailyReview", {{"enabled", false}, {"timeOfDay", "08:00"}, {"skipWeekends", false}}},
              {"taskNotify", {{"enabled", false}, {"leadMin", 0}, {"includeBlocks", false}}}},
             ""},
            {"feedback.send",
             {{"kind", "other"},
              {"body", "hello"},
              {"includeContact", false},
              {"platform", "desktop"},
              {"appVersion", "1.0.0"},
              {"appVariant", "production"}},
             ""},
            {"googleCalendar.overview", Json::object(), ""},
            {"googleCalendar.setCalendarVisible", {{"calendarId", "ID"}, {"visible", false}}, calendar},
            {"googleCalendar.updateCalendarAppearance", {{"calendarId", "ID"}, {"displayName", "mine"}}, calendar},
            {"googleCalendar.updateCalendarAppearance", {{"calendarId", "ID"}}, calendar},
            {"googleCalendarActions.beginOAuth", Json::object(), ""},
            {"googleCalendarActions.refreshCalendars", {{"connectionId", "ID"}}, connection},
            {"googleCalendarActions.disconnect", {{"connectionId", "ID"}}, connection},
            {"googleCalendarActions.listVisibleEvents", {{"timeMin", alice_from}, {"timeMax", alice_to}}, ""},
            {"calendarFeed.get", Json::object(), ""},
            {"calendarFeedActions.createAddress", {{"includeNotes", false}}, ""},
            {"calendarFeed.setIncludeNotes", {{"includeNotes", true}}, ""},
            {"calendarFeed.disable", Json::object(), ""},
            {"calendarSubscriptions.list", Json::object(), ""},
            {"calendarSubscriptions.setVisible", {{"subscriptionId", "ID"}, {"visible", false}}, subscription},
            {"calendarSubscriptions.updateAppearance",
             {{"subscriptionId", "ID"}, {"displayName", "mine"}},
             subscription},
            {"calendarSubscriptions.remove", {{"subscriptionId", "ID"}}, subscription},
            {"calendarSubscriptionActions.add", {{"url", published_.base() + "/bob.ics"}}, ""},
            {"workSpans.list", Json::object(), ""},
            {"workSpans.window", range, ""},
            {"workSpans.running", Json::object(), ""},
            {"workSpans.ofTask", {{"taskId", "ID"}}, occurrence},
            {"workSpans.start", {{"taskId", "ID"}}, scheduled},
            {"workSpans.stop", {{"taskId", "ID"}}, occurrence},
            {"workSpans.stop", Json::object(), ""},
            {"workSpans.update",
             {{"id", "ID"}, {"startedAt", alice_from}, {"endedAt", alice_from + kHourMs}},
             worked_span},
            {"workSpans.update", {{"id", "ID"}, {"startedAt", alice_from}}, running_span},
            {"workSpans.remove", {{"id", "ID"}}, running_span},
            {"authProviders.list", Json::object(), ""},
            {"authProviders.linked", Json::object(), ""},
        };
    }

    TestUser bob_user;
    // Created in SetUp, since the client needs the port of the running server.
    std::unique_ptr<SyncClient> bob;
    std::string bobs_task, bobs_rule;
};

// Functions the sweep leaves to another suite, and why.
const std::set<std::string> kSweptElsewhere{
    "desktopAuth.getOtt",     // challenges and one-time tokens: auth_guarantees_test.cpp
    "desktopAuth.consume",    // likewise
    "desktopAuth.code",       // the code shown for a challenge: auth_flow_test.cpp
    "account.deleteAccount",  // its own case below: it must delete only the caller's data
};

TEST_F(IsolationSweep, EveryFunctionOfTheCatalogueIsSwept) {
    // Starts from the names left to other suites, so an entry there counts as covered without
    // being called here.
    std::set<std::string> swept = kSweptElsewhere;
    for (const auto& attempt : sweep()) swept.insert(attempt.function);
    const auto registered = server_.server().functions().names();
    // Equality works both ways. A function added to the server without a row fails the test, and
    // so does a row or an exception whose function is no longer registered.
    EXPECT_EQ(swept, std::set<std::string>(registered.begin(), registered.end()));
}

TEST_F(IsolationSweep, AliceIsNeitherReadNorChangedAndHerIdsAreMissingIds) {
    // Taken before Bob's first call of the sweep and used for both comparisons below, so a change
    // by any row in between would show.
    const std::string before = snapshot(alice_id);
    int foreign_calls = 0;
    for (const Attempt& attempt : sweep()) {
        // Goes with each failure message, since the loop would otherwise not tell which row
        // failed.
        const auto context = attempt.function + " " + attempt.args.dump();
        if (attempt.foreign.empty()) {
            const auto answer = call(*bob, attempt.function, attempt.args);
            // Success alone isn't enough for these rows, as an answer may be valid and still
            // include records of the wrong user.
            EXPECT_FALSE(shows_alice(answer)) << context << " → " << answer;
            EXPECT_FALSE(answer.contains("error")) << context << " → " << answer;
            continue;
        }
        // The answer for an id that never existed is the yardstick. The foreign id is then sent
        // with otherwise identical arguments, so a difference would tell Bob that the record
        // exists.
        const auto missing = comparable(call(*bob, attempt.function, with_id(attempt.args, "no-such-id")));
        const auto foreign = comparable(call(*bob, attempt.function, with_id(attempt.args, attempt.foreign)));
        // Compares the whole answers and expects no particular error. A call that quietly does
        // nothing for an unknown id passes as well, as long as it does the same for Alice's.
        EXPECT_EQ(foreign, missing) << context;
        EXPECT_FALSE(shows_alice(foreign)) << context << " → " << foreign;
        ++foreign_calls;
    }
    // An empty text means no difference between the two snapshots. This covers calls that answer
    // like a missing id but write something anyway.
    EXPECT_EQ(row_changes(before, snapshot(alice_id)), "");
    EXPECT_TRUE(standin_.revoked().empty());

    // Bob's own view: his linked methods, not Alice's password; his lists hold his records only.
    EXPECT_EQ(call(*bob, "authProviders.linked", Json::object())["value"], Json::array());
    // The same call made as Alice does return something, which gives Bob's empty list its meaning.
    EXPECT_EQ(call(*alice, "authProviders.linked", Json::object())["value"], Json::array({"credential"}));
    EXPECT_EQ(call(*bob, "googleCalendar.overview", Json::object())["value"]["connections"], Json::array());
    bob->drain();
    // Looks at all messages kept by the client, not just the answers to calls: the list opened in
    // SetUp could show a record of Alice's in a transition even if each answer was right.
    for (const auto& message : bob->seen) EXPECT_FALSE(shows_alice(message)) << message;
    EXPECT_FALSE(shows_alice(bob->result(1)));

    // A category name of Alice's gives Bob a category of his own.
    const auto bobs =
        value(bob->mutation("tasks.create", {{"title", "x"}, {"categoryName", std::string(kMark) + " work"}}));
    // Reads the task back to see which category the name led to. It must have been looked up among
    // Bob's categories only, so its id differs from that of Alice's category.
    const auto task = call(*bob, "tasks.get", {{"id", bobs}})["value"];
    EXPECT_NE(task["categoryId"], category);
    // Compared with the first snapshot again, now that her category's name has been used in a call
    // by Bob.
    EXPECT_EQ(row_changes(before, snapshot(alice_id)), "");
    // The call count is the number of rows. A row with a foreign id stands for a pair of requests,
    // one of them with the missing id.
    report_figure("isolation-sweep", "isolation sweep (" + std::string(testing_postgres() ? "PostgreSQL" : "SQLite") +
                                         "): " + std::to_string(sweep().size()) + " calls of a second user over " +
                                         std::to_string(server_.server().functions().names().size()) + " functions, " +
                                         std::to_string(foreign_calls) +
                                         " with the first user's ids, each answered as for a missing id; 0 rows of the "
                                         "first user read or changed");
}

// Fills Bob's account, deletes it, then checks from both sides: nothing of his is left, and
// Alice's records, feed and calendar connection work as before.
TEST_F(IsolationSweep, DeletingAnAccountDeletesOnlyThatAccount) {
    // Bob has some of everything too, his own Google connection to the same Google account included.
    ok(bob->mutation("categories.create", {{"name", "Bob"}, {"color", "#000000"}}));
    ok(bob->mutation("notificationPreferences.save",
                     {{"dailyReview", {{"enabled", false}, {"timeOfDay", "08:00"}, {"skipWeekends", false}}},
                      {"taskNotify", {{"enabled", false}, {"leadMin", 0}, {"includeBlocks", false}}}}));
    ok(bob->mutation("feedback.send", {{"kind", "other"},
                                       {"body", "bye"},
                                       {"includeContact", false},
                                       {"platform", "desktop"},
                                       {"appVersion", "1"},
                                       {"appVariant", "p"}}));
    // Both users are now linked to the same Google account, so the deletion has to tell their
    // connections apart by user and not by account.
    connect_google(*bob);
    ok(bob->action("calendarSubscriptionActions.add", {{"url", published_.base() + "/bob.ics"}}));
    const auto bobs_feed = bob->action("calendarFeedActions.createAddress");
    // Checked before the path is read from the answer below.
    ok(bobs_feed);
    const std::string bobs_feed_path = bobs_feed["value"]["path"];
    // The feed must work now, or the 404 after the deletion would prove nothing.
    ASSERT_EQ(HttpBrowser(server_.port()).get(bobs_feed_path).status, 200u);
    // The snapshot of a user who never existed shows what having no rows looks like. Bob's must
    // differ from it before the deletion and match it afterwards.
    const std::string nobody = snapshot("no-such-user");
    ASSERT_NE(snapshot(bob_user.id), nobody);
    // Taken after all of Bob's preparations and right before the deletion, so a difference found
    // later comes from the deletion itself.
    const std::string alices = snapshot(alice_id);

    EXPECT_EQ(bob->action("account.deleteAccount", Json::object())["ok"], true);
    // Compares with the empty user, so rows left behind in any table the snapshot covers would be
    // listed here.
    EXPECT_EQ(row_changes(nobody, snapshot(bob_user.id)), "");
    EXPECT_EQ(row_changes(alices, snapshot(alice_id)), "");
    // Bob's address must stop working while Alice's, on the next line, goes on.
    EXPECT_EQ(HttpBrowser(server_.port()).get(bobs_feed_path).status, 404u);
    EXPECT_EQ(HttpBrowser(server_.port()).get(feed_path).status, 200u);

    // Alice's connection still answers, with her token.
    const auto events = alice->action("googleCalendarActions.listVisibleEvents",
                                      {{"timeMin", alice_from}, {"timeMax", alice_from + 40 * kDayMs}});
    // The answer goes into the message because a failure here would most likely be explained by
    // its error text.
    EXPECT_EQ(events["ok"], true) << events;
    // An answer marked ok could still be an empty list, so at least one event has to come through
    // her connection.
    EXPECT_FALSE(events["value"]["events"].empty());
    EXPECT_EQ(call(*alice, "tasks.get", {{"id", scheduled}})["value"]["_id"], scheduled);
}

}  // namespace
}  // namespace moradune::testing
