/*
 * Runs the task functions by name against a test database and compares what they return, what they
 * refuse and what a task looks like when read back. The clock is the variable `now`, which moves
 * when a test adds to it, so timestamps can be compared for equality. Larger sets of inputs sit in
 * tables of cases that share one loop. States the tests do not build through calls, such as a
 * looping chain, are written with SQL on `db_`. Refusals are checked between two snapshots, which
 * must be equal.
 */
#include "functions_fixture.hpp"

#include <algorithm>

namespace moradune::server::functions::testing {
namespace {

using Tasks = FunctionsTest;

// The ids keep the order of the list, so comparing the result with a vector checks the sort order
// as well as the membership. An empty list gives an empty vector.
std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const Json& task : list) ids.push_back(task["_id"]);
    return ids;
}

// The loop looks at the fields named in `expected` and nothing else, so a stray extra field would
// go unnoticed there. `absent` covers that side: a field listed in it must be missing altogether.
struct CreateCase {
    const char* name;
    Json args;
    Json expected;                    // fields the new task must have
    std::vector<const char*> absent;  // fields it must not have
};

// The length rules are easiest to see side by side: a start without a length gets 15 minutes, a
// start with 45 keeps 45, an all-day task given 30 loses it, and 30 without a start is kept for
// later. A false `allDay` is stored as no field at all.
TEST_F(Tasks, CreateFillsTheTaskIn) {
    const std::int64_t start = at(2025, 6, 11, 10);
    const std::int64_t midnight = at(2025, 6, 12);
    // The clock does not move in this test, so `createdAt` and `updatedAt` can both be compared
    // with `now`.
    const std::vector<CreateCase> cases{
        {"unscheduled, title trimmed",
         {{"title", "  Write report \n"}},
         {{"title", "Write report"}, {"status", "open"}, {"createdAt", now}, {"updatedAt", now}},
         {"scheduledStart", "durationMin", "allDay", "categoryId", "inboxOrder", "completedAt"}},
        {"title trimmed of wide and zero-width spaces",
         {{"title", "\u3000\u200bWrite report\u00a0\ufeff"}},
         {{"title", "Write report"}},
         {}},
        {"timed without a length gets 15 minutes",
         {{"title", "Call"}, {"scheduledStart", start}},
         {{"scheduledStart", start}, {"durationMin", 15}},
         {"allDay"}},
        {"timed with a length",
         {{"title", "Call"}, {"scheduledStart", start}, {"durationMin", 45}},
         {{"durationMin", 45}},
         {"allDay"}},
        {"all-day drops the length",
         {{"title", "Trip"}, {"scheduledStart", midnight}, {"allDay", true}, {"durationMin", 30}},
         {{"scheduledStart", midnight}, {"allDay", true}},
         {"durationMin"}},
        {"a length typed at capture waits in the inbox",
         {{"title", "Later"}, {"durationMin", 30}},
         {{"durationMin", 30}},
         {"scheduledStart", "allDay"}},
        {"allDay false is no flag",
         {{"title", "Call"}, {"scheduledStart", start}, {"allDay", false}},
         {{"durationMin", 15}},
         {"allDay"}},
    };
    for (const auto& c : cases) {
        // The task is read back through its id, so the checks see what was stored, not what the
        // create call echoed.
        const Json created = task(create_task(c.args));
        for (const auto& [field, value] : c.expected.items())
            EXPECT_EQ(created[field], value) << c.name << ": " << field;
        // The case name goes into the failure message because all rows share this line.
        for (const char* field : c.absent) EXPECT_FALSE(created.contains(field)) << c.name << ": " << field;
    }
}

// Covers the three ways a category name can resolve: to an existing category, to a new one, and,
// for a different user, to something other than the first user's category.
TEST_F(Tasks, CreateFindsOrMakesTheNamedCategory) {
    const std::string work = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
    EXPECT_EQ(task(create_task({{"title", "a"}, {"categoryName", "Work"}}))["categoryId"], work);
    // A size of 1 shows the name was looked up. Had the capture made its own "Work", there would
    // be 2 here.
    EXPECT_EQ(call("categories.list").size(), 1u);

    // Matching is exact: "work" is another category, made in the default colour.
    now += 1000;
    const std::string other = task(create_task({{"title", "b"}, {"categoryName", "work"}}))["categoryId"];
    EXPECT_NE(other, work);
    // The checks below read index 1, so they also rely on the new category being listed after
    // "Work".
    const Json categories = call("categories.list");
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[1]["name"], "work");
    EXPECT_EQ(categories[1]["color"], "#14b8a6");
    // A second capture with that name reuses it.
    EXPECT_EQ(task(create_task({{"title", "c"}, {"categoryName", "work"}}))["categoryId"], other);
    // Another user's category of that name is not theirs to use.
    const std::string bobs = call("tasks.create", {{"title", "d"}, {"categoryName", "Work"}}, kBob);
    // Bob's capture must still succeed. His "Work" has to resolve to an id other than Alice's,
    // which would fail if the lookup ignored the user.
    EXPECT_NE(task(bobs, kBob)["categoryId"], work);
}

// `args` leaves out the task's id, because each case runs on a task of its own and the loop adds
// the id then.
struct ScheduleCase {
    const char* name;
    Json args;
    Json expected;
    std::vector<const char*> absent;
};

// The new schedule replaces the old one as a whole. The task starts with 20 minutes at 12:00, so
// "timed without a length" must lose the 20 and, unlike a create, does not get 15 instead.
TEST_F(Tasks, SetScheduleMovesTheTask) {
    const std::int64_t start = at(2025, 6, 11, 10);
    const std::vector<ScheduleCase> cases{
        {"timed",
         {{"scheduledStart", start}, {"durationMin", 60}},
         {{"scheduledStart", start}, {"durationMin", 60}},
         {"allDay"}},
        {"timed without a length", {{"scheduledStart", start}}, {{"scheduledStart", start}}, {"durationMin", "allDay"}},
        {"all day with a length",
         {{"scheduledStart", start}, {"allDay", true}, {"durationMin", 30}},
         {{"allDay", true}},
         {"durationMin"}},
        {"back to the inbox", Json::object(), Json::object(), {"scheduledStart", "durationMin", "allDay"}},
    };
    for (const auto& c : cases) {
        // The task starts out timed and with a length, so a field that is absent afterwards was
        // really cleared and was not just missing from the start.
        const std::string id =
            create_task({{"title", "t"}, {"scheduledStart", at(2025, 6, 10, 12)}, {"durationMin", 20}});
        // The minute between creating and moving makes the last check meaningful: `updatedAt` can
        // equal `now` only if the move wrote it.
        now += 60'000;
        Json args = c.args;
        args["id"] = id;
        EXPECT_TRUE(call("tasks.setSchedule", args).is_null());
        const Json moved = task(id);
        for (const auto& [field, value] : c.expected.items()) EXPECT_EQ(moved[field], value) << c.name << ": " << field;
        for (const char* field : c.absent) EXPECT_FALSE(moved.contains(field)) << c.name << ": " << field;
        EXPECT_EQ(moved["updatedAt"], now) << c.name;
    }
}

// The working set is open inbox tasks plus scheduled ones from the recent past onwards. Tasks 91
// and 89 days old put the cut-off between them, and a task 300 days ahead shows that the future
// has no such near limit.
TEST_F(Tasks, ListHoldsTheWorkingSet) {
    const std::string inbox = create_task({{"title", "inbox"}});
    const std::string done_inbox = create_task({{"title", "done in the inbox"}});
    call("tasks.markDone", {{"id", done_inbox}});
    const std::string old = create_task({{"title", "91 days ago"}, {"scheduledStart", now - 91 * kDayMs}});
    const std::string recent = create_task({{"title", "89 days ago"}, {"scheduledStart", now - 89 * kDayMs}});
    const std::string future = create_task({{"title", "next year"}, {"scheduledStart", now + 300 * kDayMs}});
    // The title is sent again because an update clears what it is not given. The notes are there
    // to show that the list leaves them out while reading the single task returns them.
    call("tasks.update", {{"id", future}, {"title", "next year"}, {"notes", "bring the papers"}});
    call("tasks.create", {{"title", "Bob's"}}, kBob);

    const Json list = list_tasks();
    const auto ids = ids_of(list);
    // Missing from this list are the finished inbox task, the one 91 days old and Bob's. The order
    // counts too: the inbox task first, then the scheduled ones by time.
    EXPECT_EQ(ids, (std::vector<std::string>{inbox, recent, future}));
    for (const Json& t : list) EXPECT_FALSE(t.contains("notes"));
    EXPECT_EQ(task(future)["notes"], "bring the papers");

    // Older history comes through the window, [from, to).
    const Json window = call("tasks.window", {{"from", now - 91 * kDayMs}, {"to", now - 89 * kDayMs}});
    // `recent` starts exactly at `to` and is left out, while `old` starts exactly at `from` and is
    // included.
    EXPECT_EQ(ids_of(window), (std::vector<std::string>{old}));
    // Moving `from` by one millisecond drops `old`, which pins the lower bound to the exact start
    // time.
    EXPECT_TRUE(call("tasks.window", {{"from", now - 91 * kDayMs + 1}, {"to", now - 89 * kDayMs}}).empty());

    // `run` also gives the tables a call read and wrote. A list has to report reading `tasks` and
    // must write nothing.
    const auto outcome = run("tasks.list", Json::object(), kAlice);
    EXPECT_TRUE(outcome.reads.count("tasks"));
    EXPECT_TRUE(outcome.writes.empty());
}

// An update replaces title, notes and category together, while `tasks.setCategory` touches the
// category alone. Both treat a missing `categoryId` as "no category".
TEST_F(Tasks, GetUpdateAndCategory) {
    const std::string work = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
    const std::string id = create_task({{"title", "t"}, {"categoryName", "Work"}});
    call("tasks.update", {{"id", id}, {"title", " Renamed "}, {"notes", "n"}, {"categoryId", work}});
    Json t = task(id);
    EXPECT_EQ(t["title"], "Renamed");
    EXPECT_EQ(t["notes"], "n");
    EXPECT_EQ(t["categoryId"], work);
    // Omitted fields are cleared.
    call("tasks.update", {{"id", id}, {"title", "Renamed"}});
    t = task(id);
    EXPECT_FALSE(t.contains("notes"));
    EXPECT_FALSE(t.contains("categoryId"));

    call("tasks.setCategory", {{"id", id}, {"categoryId", work}});
    EXPECT_EQ(task(id)["categoryId"], work);
    call("tasks.setCategory", {{"id", id}});
    EXPECT_FALSE(task(id).contains("categoryId"));

    call("tasks.remove", {{"id", id}});
    // Reading a removed task answers null instead of refusing, and the test relies on that to see
    // that it is gone.
    EXPECT_TRUE(task(id).is_null());
}

// A reorder names some ids and must still leave the whole inbox with places counted from 0 without
// gaps. Ids that were not named follow, first those that had a place, then those without one by
// age.
TEST_F(Tasks, ReorderInboxFollowsIdsThenTheRest) {
    std::map<std::string, std::string> id;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        id[name] = create_task({{"title", name}});
        now += 1000;  // D is older than E
    }
    // A, B and C have places 0, 1 and 2; D and E have none.
    call("tasks.reorderInbox", {{"ids", {id["A"], id["B"], id["C"]}}});
    // The places of D and E are set to NULL by SQL so that the fallback to age gets exercised.
    storage::Statement clear(db_, "UPDATE tasks SET inbox_order = NULL WHERE id IN (?1, ?2)");
    clear.bind(1, id["D"]).bind(2, id["E"]);
    clear.step();
    const std::string scheduled = create_task({{"title", "scheduled"}, {"scheduledStart", now}});

    call("tasks.reorderInbox", {{"ids", {id["C"], id["A"]}}});
    // C and A are named and take 0 and 1. B was not named but had a place, so it comes next with
    // 2. D and E have no place and follow by age with 3 and 4.
    const std::vector<std::pair<const char*, double>> expected{{"C", 0}, {"A", 1}, {"B", 2}, {"D", 3}, {"E", 4}};
    for (const auto& [name, order] : expected) EXPECT_EQ(task(id[name])["inboxOrder"], order) << name;
    // A scheduled task is not in the inbox, so renumbering must pass it by.
    EXPECT_FALSE(task(scheduled).contains("inboxOrder"));

    // `move` also sets the moved task's category, or clears it.
    const std::string home = call("categories.create", {{"name", "Home"}, {"color", "#22c55e"}});
    // Before this call the order is C, A, B, D, E. Naming B and C gives them 0 and 1, which pushes
    // A to 2.
    call("tasks.reorderInbox", {{"ids", {id["B"], id["C"]}}, {"move", {{"id", id["B"]}, {"categoryId", home}}}});
    EXPECT_EQ(task(id["B"])["categoryId"], home);
    EXPECT_EQ(task(id["B"])["inboxOrder"], 0.0);
    EXPECT_EQ(task(id["A"])["inboxOrder"], 2.0);
    // `move` is present but has no `categoryId`, and that clears the category. It differs from
    // leaving `move` out, as the calls above do.
    call("tasks.reorderInbox", {{"ids", {id["B"]}}, {"move", {{"id", id["B"]}}}});
    EXPECT_FALSE(task(id["B"]).contains("categoryId"));
}

// Builds the chain A to B to C, where A and B are carried and C is the live end, then finishes,
// reopens and takes it apart from both sides.
TEST_F(Tasks, CarriedChainCompletesAtItsEnd) {
    const std::string work = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
    const std::string a = create_task(
        {{"title", "Draft"}, {"scheduledStart", at(2025, 6, 10, 9)}, {"durationMin", 50}, {"categoryName", "Work"}});
    const std::string b = call("tasks.createContinuation", {{"id", a}});
    // Carrying over splits the task in two. A stays at its time as a record, and B takes over
    // title, category and length but no start, so it waits in the inbox.
    Json carried = task(a);
    Json continuation = task(b);
    EXPECT_EQ(carried["status"], "carried");
    EXPECT_EQ(carried["continuedToTaskId"], b);
    EXPECT_EQ(carried["scheduledStart"], at(2025, 6, 10, 9));
    EXPECT_EQ(continuation["continuedFromTaskId"], a);
    EXPECT_EQ(continuation["title"], "Draft");
    EXPECT_EQ(continuation["categoryId"], work);
    EXPECT_EQ(continuation["durationMin"], 50);
    EXPECT_EQ(continuation["status"], "open");
    EXPECT_FALSE(continuation.contains("scheduledStart"));

    // B has to be given a time before it can be carried over itself, since an unscheduled task is
    // refused.
    call("tasks.setSchedule", {{"id", b}, {"scheduledStart", at(2025, 6, 11, 9)}, {"durationMin", 50}});
    const std::string c = call("tasks.createContinuation", {{"id", b}});

    // Done or open on a carried task acts on the end of its chain.
    call("tasks.markDone", {{"id", a}});
    // The call named A, two links away from C. The walk goes A, B, C and changes C alone, so A and
    // B keep the status carried.
    EXPECT_EQ(task(c)["status"], "done");
    EXPECT_EQ(task(c)["completedAt"], now);
    EXPECT_EQ(task(a)["status"], "carried");
    EXPECT_EQ(task(b)["status"], "carried");
    call("tasks.reopen", {{"id", b}});
    EXPECT_EQ(task(c)["status"], "open");
    EXPECT_FALSE(task(c).contains("completedAt"));

    // Undoing the last carry-over returns B to open, unlinked; A's link stays.
    call("tasks.remove", {{"id", c}});
    EXPECT_EQ(task(b)["status"], "open");
    EXPECT_FALSE(task(b).contains("continuedToTaskId"));
    EXPECT_EQ(task(b)["continuedFromTaskId"], a);
    // Removing a carried task leaves its continuation without the back link.
    call("tasks.remove", {{"id", a}});
    EXPECT_FALSE(task(b).contains("continuedFromTaskId"));
}

// Guards the walk along the chain against running forever. From A it reaches B, whose link leads
// back to the already visited A, so B counts as the end and is the one marked done.
TEST_F(Tasks, LoopingChainEndsAtItsLastNewTask) {
    const std::string a = create_task({{"title", "A"}, {"scheduledStart", at(2025, 6, 10, 9)}});
    const std::string b = call("tasks.createContinuation", {{"id", a}});
    call("tasks.setSchedule", {{"id", b}, {"scheduledStart", at(2025, 6, 11, 9)}});
    // `?2` fills both link columns, so B continues to A and also from A, which closes the ring.
    storage::Statement loop(
        db_,
        "UPDATE tasks SET status = 'carried', continued_to_task_id = ?2, continued_from_task_id = ?2 "
        "WHERE id = ?1");
    loop.bind(1, b).bind(2, a);
    loop.step();
    call("tasks.markDone", {{"id", a}});
    EXPECT_EQ(task(b)["status"], "done");
    EXPECT_EQ(task(a)["status"], "carried");
}

// The setup gives each task one reason to be refused. The done and the carried task are both
// scheduled, for example, so their refusal must come from the status and not from a missing time.
TEST_F(Tasks, ContinuationIsRefusedWhereItMakesNoSense) {
    const std::string unscheduled = create_task({{"title", "inbox"}});
    const std::string done = create_task({{"title", "done"}, {"scheduledStart", now}});
    call("tasks.markDone", {{"id", done}});
    const std::string carried = create_task({{"title", "carried"}, {"scheduledStart", now}});
    call("tasks.createContinuation", {{"id", carried}});
    call("recurring.create", sleep_block_args());
    // The block is expected to be the last row of the list. The check of `kind` below confirms
    // that the right row was picked.
    const std::string block = list_tasks().back()["_id"];
    EXPECT_EQ(task(block)["kind"], "block");

    // Taken after the setup and before the first refusal, so the comparison at the end covers the
    // refused calls alone.
    const std::string before = snapshot();
    EXPECT_EQ(refusal("tasks.createContinuation", {{"id", unscheduled}}), "Only a scheduled task can be carried over");
    EXPECT_EQ(refusal("tasks.createContinuation", {{"id", done}}), "Only an open task can be carried over");
    EXPECT_EQ(refusal("tasks.createContinuation", {{"id", carried}}), "Only an open task can be carried over");
    EXPECT_EQ(refusal("tasks.createContinuation", {{"id", block}}), "A time block cannot be carried over");
    // A carried task stays at its time, a block never goes to the inbox.
    EXPECT_EQ(refusal("tasks.setSchedule", {{"id", carried}}), "A carried task stays at its time");
    EXPECT_EQ(refusal("tasks.setSchedule", {{"id", block}}), "A time block cannot go to the inbox");
    EXPECT_EQ(snapshot(), before);
}

// Done tasks are read in three ways: the earliest completion time, short marks for a range, and
// full tasks for a range. Both ranges include `from` and leave out `to`.
TEST_F(Tasks, CompletedTaskViews) {
    EXPECT_TRUE(call("tasks.doneEarliest").is_null());
    const std::string work = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
    const std::string first = create_task({{"title", "first"}, {"categoryName", "Work"}});
    const std::string second = create_task({{"title", "second"}});
    const std::string never = create_task({{"title", "open"}});
    // Kept before the clock moves on, because it is the completion time of `first` and the edge of
    // the ranges below.
    const std::int64_t first_done = now;
    call("tasks.markDone", {{"id", first}});
    now += 3'600'000;
    call("tasks.markDone", {{"id", second}});

    EXPECT_EQ(call("tasks.doneEarliest"), first_done);
    // `second` was completed exactly at `now`, so `to` has to be one millisecond later for it to
    // be included.
    const Json marks = call("tasks.doneSummary", {{"from", first_done}, {"to", now + 1}});
    // The marks come newest first. The first one has no `categoryId` key because `second` has no
    // category. Comparing whole JSON values also proves that a mark holds no other fields.
    EXPECT_EQ(marks, Json::parse(R"([{"at":)" + std::to_string(now) + R"(},{"at":)" + std::to_string(first_done) +
                                 R"(,"categoryId":")" + work + R"("}])"));
    EXPECT_EQ(ids_of(call("tasks.doneRange", {{"from", first_done}, {"to", now}})), std::vector<std::string>{first});
    EXPECT_EQ(ids_of(call("tasks.doneRange", {{"from", first_done + 1}, {"to", now + 1}})),
              std::vector<std::string>{second});

    call("tasks.reopen", {{"id", first}});
    // With `first` open again, the earliest completion left is that of `second`, an hour later.
    // The answer therefore has to follow the current state of the tasks.
    EXPECT_EQ(call("tasks.doneEarliest"), now);
    EXPECT_FALSE(task(first).contains("completedAt"));
    EXPECT_EQ(task(never)["status"], "open");
}

}  // namespace
}  // namespace moradune::server::functions::testing
