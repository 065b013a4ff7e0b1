/*
 * Sets up records for Alice and Bob, then checks the walls between users from three sides. Bob's
 * calls with Alice's ids are compared, message for message, with the same calls on an id that does
 * not exist. The registry is compared with a written list of names, kinds and session needs. Last,
 * a user row is deleted with plain SQL and the tables that carry a user_id are counted. The tests
 * share the ids the fixture's constructor stores, and each gets its own fixture, so a deletion in
 * one is not seen by another.
 */
#include "functions_fixture.hpp"

namespace moradune::server::functions::testing {
namespace {

// Bob tries every function that takes an id on Alice's records. Each refusal reads exactly as
// for an id that never existed, and nothing changes.
class Ownership : public FunctionsTest {
protected:
    // Calls that name no user act for Alice, those ending in kBob for Bob. The order matters: a
    // continuation needs the task it continues, and a task rule needs the task it is made from.
    Ownership() {
        category = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
        scheduled = create_task({{"title", "Draft"}, {"scheduledStart", at(2025, 6, 11, 9)}, {"categoryName", "Work"}});
        carried = create_task({{"title", "Carried"}, {"scheduledStart", at(2025, 6, 10, 8)}});
        continuation = call("tasks.createContinuation", {{"id", carried}});
        // The repeating task keeps its id when the rule is made and becomes the rule's first
        // occurrence, so the one id serves below as `occurrence`.
        const std::string repeating = create_task({{"title", "Standup"}, {"scheduledStart", at(2025, 6, 12, 9)}});
        task_rule = call("recurring.createFromTask", {{"taskId", repeating}, {"freq", "daily"}});
        occurrence = repeating;
        block = call("recurring.create", sleep_block_args());

        // Bob needs a task and a rule of his own for the attempts where only the category belongs
        // to Alice. There the refusal has to come from `categoryId`, as the record itself is his.
        bobs_task = call("tasks.create", {{"title", "Mine"}, {"scheduledStart", at(2025, 6, 13, 9)}}, kBob);
        const std::string bobs_repeating =
            call("tasks.create", {{"title", "Gym"}, {"scheduledStart", at(2025, 6, 13, 18)}}, kBob);
        bobs_rule = call("recurring.createFromTask", {{"taskId", bobs_repeating}, {"freq", "daily"}}, kBob);
    }

    std::string category, scheduled, carried, continuation, task_rule, occurrence, block;
    std::string bobs_task, bobs_rule;
};

struct Attempt {
    const char* function;
    // Arguments with "ID" where the foreign or missing id goes.
    Json args;
};

// Walks arrays and objects to any depth and swaps each string value that equals "ID" for the given
// id. {"ids": ["ID"]} with "no-such-id" becomes {"ids": ["no-such-id"]}. Object keys are not
// looked at, and the caller's template is left as it was, so one Attempt serves for both the
// missing and the foreign id.
Json with_id(const Json& args, const std::string& id) {
    // The whole string must match, so a title that merely contained "ID" would be kept.
    if (args.is_string()) return args == "ID" ? Json(id) : args;
    if (args.is_array() || args.is_object()) {
        Json replaced = args;
        for (auto& value : replaced) value = with_id(value, id);
        return replaced;
    }
    return args;
}

// A new function that takes an id should get an entry under each kind of id it accepts; the sweep
// tries only what is listed here.
TEST_F(Ownership, AnotherUsersIdsAreMissingIds) {
    // The remaining arguments are complete and valid, so that the id is the one thing left to
    // refuse. A bad field here would bring up another message and fail the "not found" check.
    const Json block_fields = {{"title", "x"},    {"color", "#000000"},   {"durationMin", 60},
                               {"freq", "daily"}, {"timeOfDay", "07:00"}, {"startDate", at(2025, 6, 10)}};
    const Json task_rule_fields = {
        {"title", "x"}, {"durationMin", 15}, {"freq", "daily"}, {"timeOfDay", "07:00"}, {"startDate", at(2025, 6, 10)}};
    // Takes `fields` by value, so the shared field sets stay unchanged between attempts. Keys in
    // `extra` are added, or replace those of the same name.
    const auto rule_update = [](Json fields, Json extra) {
        fields.update(extra);
        return fields;
    };
    // Each foreign id in turn, with the functions that take it.
    const std::vector<std::pair<std::string, std::vector<Attempt>>> sweeps{
        {scheduled,
         {{"tasks.setSchedule", {{"id", "ID"}}},
          {"tasks.update", {{"id", "ID"}, {"title", "stolen"}}},
          {"tasks.setCategory", {{"id", "ID"}}},
          {"tasks.reorderInbox", {{"ids", {"ID"}}}},
          {"tasks.reorderInbox", {{"ids", Json::array()}, {"move", {{"id", "ID"}}}}},
          {"tasks.markDone", {{"id", "ID"}}},
          {"tasks.reopen", {{"id", "ID"}}},
          {"tasks.remove", {{"id", "ID"}}},
          {"tasks.createContinuation", {{"id", "ID"}}},
          {"recurring.createFromTask", {{"taskId", "ID"}, {"freq", "daily"}}}}},
        {carried, {{"tasks.markDone", {{"id", "ID"}}}, {"tasks.reopen", {{"id", "ID"}}}}},
        {continuation, {{"tasks.remove", {{"id", "ID"}}}}},
        {occurrence,
         {{"recurring.stopForTask", {{"taskId", "ID"}}},
          {"recurring.rescheduleInstance",
           {{"taskId", "ID"}, {"scheduledStart", at(2025, 6, 20, 9)}, {"durationMin", 30}, {"scope", "all"}}},
          {"tasks.remove", {{"id", "ID"}}}}},
        {category,
         {{"categories.update", {{"id", "ID"}, {"name", "x"}, {"color", "#000000"}}},
          {"categories.remove", {{"id", "ID"}}},
          {"categories.reorder", {{"ids", {"ID"}}}},
          // Bob's own records cannot point at Alice's category either.
          {"tasks.setCategory", {{"id", bobs_task}, {"categoryId", "ID"}}},
          {"tasks.update", {{"id", bobs_task}, {"title", "Mine"}, {"categoryId", "ID"}}},
          {"tasks.reorderInbox", {{"ids", Json::array()}, {"move", {{"id", bobs_task}, {"categoryId", "ID"}}}}},
          {"recurring.update", rule_update(task_rule_fields, {{"id", bobs_rule}, {"categoryId", "ID"}})}}},
        {block,
         {{"recurring.update", rule_update(block_fields, {{"id", "ID"}})}, {"recurring.remove", {{"id", "ID"}}}}},
        {task_rule,
         {{"recurring.update", rule_update(task_rule_fields, {{"id", "ID"}})}, {"recurring.remove", {{"id", "ID"}}}}},
    };

    // Taken once around the whole sweep: a write by any attempt shows up in the comparison after
    // the loops, though not which function made it.
    const std::string before = snapshot();
    for (const auto& [foreign, attempts] : sweeps) {
        for (const Attempt& attempt : attempts) {
            // The answer for the missing id comes first and serves as the expected text for the
            // foreign one. Comparing the two, and not two fixed strings, lets the wording change
            // freely while a difference that would reveal the record's existence still fails.
            const std::string missing = refusal(attempt.function, with_id(attempt.args, "no-such-id"), kBob);
            // Without this check, two equal refusals about something else, such as a malformed
            // argument, would pass the comparison below.
            EXPECT_NE(missing.find("not found"), std::string::npos) << attempt.function << ": " << missing;
            EXPECT_EQ(refusal(attempt.function, with_id(attempt.args, foreign), kBob), missing) << attempt.function;
        }
    }
    // Must come before any call that is meant to write, or the comparison would no longer speak
    // for the refusals alone.
    EXPECT_EQ(snapshot(), before);

    // Queries answer null, and Bob's lists hold only his own.
    for (const std::string& id : {scheduled, carried, continuation, occurrence})
        EXPECT_TRUE(call("tasks.get", {{"id", id}}, kBob).is_null());
    // Both sorts of rule are asked for, the one made from a task and the time block.
    for (const std::string& id : {task_rule, block}) EXPECT_TRUE(call("recurring.get", {{"id", id}}, kBob).is_null());
    // Looks from the other side: each task in Bob's list must be null when Alice asks for it. Had
    // one of her tasks slipped into his list, she would get it back here and the check would fail.
    for (const Json& t : list_tasks(kBob)) EXPECT_TRUE(task(t["_id"], kAlice).is_null());
    // Bob made no category, and his only rule comes from a task and so is no block; he has marked
    // nothing done either. Anything found by these three queries would be Alice's.
    EXPECT_TRUE(call("categories.list", Json::object(), kBob).empty());
    EXPECT_TRUE(call("recurring.list", {{"kind", "block"}}, kBob).empty());
    EXPECT_TRUE(call("tasks.doneEarliest", Json::object(), kBob).is_null());
}

// Pins the full list of functions. Adding, removing or renaming one means changing `expected`, and
// a new query must also go into `queries`, since a name absent from there is taken to be a
// mutation.
TEST_F(Ownership, TheWholeCatalogueNeedsASession) {
    const std::vector<std::string> expected{"categories.create",
                                            "categories.list",
                                            "categories.remove",
                                            "categories.reorder",
                                            "categories.update",
                                            "feedback.send",
                                            "notificationPreferences.get",
                                            "notificationPreferences.save",
                                            "recurring.create",
                                            "recurring.createFromTask",
                                            "recurring.get",
                                            "recurring.list",
                                            "recurring.remove",
                                            "recurring.rescheduleInstance",
                                            "recurring.stopForTask",
                                            "recurring.update",
                                            "tasks.create",
                                            "tasks.createContinuation",
                                            "tasks.doneEarliest",
                                            "tasks.doneRange",
                                            "tasks.doneSummary",
                                            "tasks.get",
                                            "tasks.list",
                                            "tasks.markDone",
                                            "tasks.remove",
                                            "tasks.reopen",
                                            "tasks.reorderInbox",
                                            "tasks.setCategory",
                                            "tasks.setSchedule",
                                            "tasks.update",
                                            "tasks.window",
                                            "workSpans.list",
                                            "workSpans.ofTask",
                                            "workSpans.remove",
                                            "workSpans.running",
                                            "workSpans.start",
                                            "workSpans.stop",
                                            "workSpans.update",
                                            "workSpans.window"};
    // Vectors compare in order, so the names must stay in alphabetical order as well as complete.
    EXPECT_EQ(registry_.names(), expected);
    const std::set<std::string> queries{
        "tasks.list",      "tasks.window",     "tasks.get",         "tasks.doneSummary", "tasks.doneEarliest",
        "tasks.doneRange", "categories.list",  "recurring.get",     "recurring.list",    "notificationPreferences.get",
        "workSpans.list",  "workSpans.ofTask", "workSpans.running", "workSpans.window"};
    // With 39 names and 14 of them queries, the other 25 must be registered as mutations.
    for (const std::string& name : expected) {
        EXPECT_TRUE(registry_.find(name)->needs_session) << name;
        EXPECT_EQ(registry_.find(name)->kind, queries.count(name) ? Kind::query : Kind::mutation) << name;
    }

    // A context with no user, handed straight to the handler. This shows that the handler refuses
    // by itself, whatever a caller does with `needs_session`.
    CallContext ctx{db_, std::nullopt, now, zone};
    EXPECT_THROW(registry_.find("tasks.list")->handler(ctx, Json::object()), FunctionError);
}

// The catalogue has no function that deletes a user, so the test deletes the row directly. Nothing
// else runs between that and the counts, which means the dependent rows must go as part of the
// DELETE itself.
TEST_F(Ownership, DeletingAUserDeletesAllTheirRecords) {
    // The constructor makes tasks, a category and rules but neither preferences nor feedback.
    // These two calls give those tables a row of Alice's, without which their counts would be zero
    // from the start.
    call("notificationPreferences.save",
         {{"dailyReview", {{"enabled", true}, {"timeOfDay", "21:00"}, {"skipWeekends", true}}},
          {"taskNotify", {{"enabled", false}, {"leadMin", 5}, {"includeBlocks", false}}}});
    call("feedback.send", {{"kind", "other"},
                           {"body", "hi"},
                           {"includeContact", false},
                           {"platform", "desktop"},
                           {"appVersion", "0.13.1"},
                           {"appVariant", "production"}});
    storage::Statement remove(db_, "DELETE FROM users WHERE id = ?1");
    remove.bind(1, kAlice);
    // The statement takes effect on this step; preparing and binding it change nothing.
    remove.step();
    for (const char* table :
         {"tasks", "categories", "recurring_rules", "notification_preferences", "feedback", "work_spans"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = '" + kAlice + "'"), 0)
            << table;
    // Guards against a deletion that takes too much: emptying the tables would satisfy the zero
    // counts above.
    EXPECT_GT(count("SELECT COUNT(*) FROM tasks WHERE user_id = '" + kBob + "'"), 0);
}

}  // namespace
}  // namespace moradune::server::functions::testing
