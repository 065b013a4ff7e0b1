/*
 * Checks how stretches of work on tasks are started, stopped, edited and looked up, and how they
 * follow what happens to their task. A span with no end is the running one, and a user has at most
 * one, so starting a task ends the span before it. Tests move `now` by hand between calls, which
 * makes start and end times exact. Counts by SQL back up the calls where a call could not show the
 * whole table.
 */
#include "functions_fixture.hpp"

namespace moradune::server::functions::testing {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// Adds short forms for the span calls used throughout. `running` gives a single span or null.
class WorkSpans : public FunctionsTest {
protected:
    std::string start(const std::string& task_id) { return call("workSpans.start", {{"taskId", task_id}}); }
    Json spans_of(const std::string& task_id) { return call("workSpans.ofTask", {{"taskId", task_id}}); }
    Json running() { return call("workSpans.running"); }
    // Counts rows in the table because `workSpans.running` returns one span at most and could not
    // reveal a second one. A NULL `ended_at` is what marks a span as running.
    std::int64_t running_count() {
        return count("SELECT COUNT(*) FROM work_spans WHERE ended_at IS NULL AND user_id = '" + kAlice + "'");
    }
};

// A runs for 40 minutes until B starts, and B runs for 5 until the stop. Both ends have to equal
// the clock at the moment of the call that caused them.
TEST_F(WorkSpans, StartingATaskEndsTheOtherAndStopEndsTheRunningSpanAtTheClock) {
    const std::string a = create_task({{"title", "A"}, {"scheduledStart", at(2025, 6, 10, 8)}, {"durationMin", 60}});
    const std::string b = create_task({{"title", "B"}, {"scheduledStart", at(2025, 6, 10, 14)}, {"durationMin", 30}});
    const auto first = run("workSpans.start", {{"taskId", a}}, kAlice);
    EXPECT_EQ(first.writes, (std::set<std::string>{"work_spans"}));  // planned at a time: stays where it is planned
    const std::string first_id = first.value;
    EXPECT_EQ(running()["_id"], first_id);
    EXPECT_EQ(start(a), first_id);  // already running: the same span goes on

    now += 40 * kMinuteMs;
    const std::string second = start(b);
    EXPECT_EQ(running_count(), 1);
    // The whole span is compared, so `updatedAt` has to move to the closing time while `createdAt`
    // stays at the start, 40 minutes earlier.
    EXPECT_EQ(spans_of(a), Json::array({{{"_id", first_id},
                                         {"taskId", a},
                                         {"startedAt", now - 40 * kMinuteMs},
                                         {"endedAt", now},
                                         {"createdAt", now - 40 * kMinuteMs},
                                         {"updatedAt", now}}}));
    EXPECT_EQ(task(b)["scheduledStart"], at(2025, 6, 10, 14));

    now += 5 * kMinuteMs;
    EXPECT_TRUE(call("workSpans.stop", {{"taskId", a}}).is_null());  // a stop for a task no longer running
    EXPECT_EQ(running()["_id"], second);
    // Without a `taskId` the stop ends whatever runs and returns its id. With one, as above, it
    // answers null if that task is not running and leaves the other span alone.
    EXPECT_EQ(call("workSpans.stop"), second);
    EXPECT_TRUE(running().is_null());
    EXPECT_EQ(spans_of(b)[0]["endedAt"], now);
    EXPECT_TRUE(call("workSpans.stop").is_null());
    // Another user's running span is theirs alone.
    const std::string bobs = call("tasks.create", {{"title", "Bob"}, {"scheduledStart", now}}, kBob);
    call("workSpans.start", {{"taskId", bobs}}, kBob);
    start(a);
    // One running span belongs to Bob and one to Alice. If starting A had ended Bob's span too,
    // this would be 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_spans WHERE ended_at IS NULL"), 2);
}

// Starting work on a task that has no time of day gives it one. An existing length is kept and a
// missing one becomes 15 minutes, also for the all-day task, which loses its flag.
TEST_F(WorkSpans, AnInboxOrAllDayTaskIsPlannedAtTheMinuteItStarts) {
    // The clock reads 9:17:25 and the planned start must be 9:17:00, so the start is cut down to
    // the whole minute.
    now = at(2025, 6, 10, 9, 17) + 25'000;
    const std::int64_t minute = at(2025, 6, 10, 9, 17);
    struct Case {
        const char* name;
        Json args;
        std::int64_t minutes;
    };
    for (const Case& c : std::vector<Case>{
             {"inbox with a length", {{"title", "a"}, {"durationMin", 45}}, 45},
             {"inbox without one", {{"title", "b"}}, 15},
             {"all-day", {{"title", "c"}, {"scheduledStart", at(2025, 6, 10)}, {"allDay", true}}, 15},
         }) {
        const std::string id = create_task(c.args);
        start(id);
        const Json started = task(id);
        EXPECT_EQ(started["scheduledStart"], minute) << c.name;
        EXPECT_EQ(started["durationMin"], c.minutes) << c.name;
        EXPECT_FALSE(started.contains("allDay")) << c.name;
    }
}

// A running span must not outlive the open state of its task: marking done and carrying over end
// it, and removing the task deletes its spans.
TEST_F(WorkSpans, DoneCarriedAndRemovedTasksEndOrTakeTheirSpans) {
    const std::string a = create_task({{"title", "A"}, {"scheduledStart", at(2025, 6, 10, 8)}});
    start(a);
    now += 10 * kMinuteMs;
    const auto done = run("tasks.markDone", {{"id", a}}, kAlice);
    EXPECT_TRUE(done.writes.count("work_spans"));
    EXPECT_TRUE(running().is_null());
    EXPECT_EQ(spans_of(a)[0]["endedAt"], now);

    // A continuation has spans of its own; the carried task's running span ends when it is carried.
    const std::string carried = create_task({{"title", "C"}, {"scheduledStart", at(2025, 6, 10, 9)}});
    start(carried);
    now += kMinuteMs;
    const std::string continuation = call("tasks.createContinuation", {{"id", carried}});
    EXPECT_TRUE(running().is_null());
    // The span stays with the task it was recorded on and does not move to the continuation.
    EXPECT_EQ(spans_of(carried).size(), 1u);
    call("tasks.setSchedule", {{"id", continuation}, {"scheduledStart", at(2025, 6, 11, 9)}, {"durationMin", 15}});
    start(continuation);
    EXPECT_EQ(spans_of(continuation).size(), 1u);
    // Marking the carried task done finishes its chain's end, which is what runs.
    call("tasks.markDone", {{"id", carried}});
    EXPECT_TRUE(running().is_null());

    const auto removed = run("tasks.remove", {{"id", continuation}}, kAlice);
    EXPECT_TRUE(removed.writes.count("work_spans"));
    // Counted by SQL because `workSpans.ofTask` refuses a task that no longer exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_spans WHERE task_id = '" + continuation + "'"), 0);
    EXPECT_EQ(spans_of(carried).size(), 1u);
}

// Occurrences of a repeating task are tasks of their own, so work on one day must not show up
// under the next.
TEST_F(WorkSpans, EachOccurrenceKeepsItsOwnSpans) {
    const std::string first =
        create_task({{"title", "Standup"}, {"scheduledStart", at(2025, 6, 10, 9)}, {"durationMin", 15}});
    call("recurring.createFromTask", {{"taskId", first}, {"freq", "daily"}});
    std::string second;
    // Finds the occurrence of 11 June by its link to the repeating task. `value` with a default is
    // used because plain tasks lack that field.
    for (const Json& t : call("tasks.window", {{"from", at(2025, 6, 11)}, {"to", at(2025, 6, 12)}}))
        if (t.value("recurringTaskId", "") != "") second = t["_id"];
    // Stops the test here if no occurrence was found, since an empty id would make the later
    // failures misleading.
    ASSERT_FALSE(second.empty());
    start(first);
    now = at(2025, 6, 11, 9);
    start(second);
    EXPECT_EQ(spans_of(first).size(), 1u);
    EXPECT_EQ(spans_of(second).size(), 1u);
    EXPECT_EQ(task(second)["scheduledStart"], at(2025, 6, 11, 9));
}

// The first span ends up as 8:00 to 8:50, and a second one runs beside it. The window checks then
// probe the edges of both.
TEST_F(WorkSpans, EditAndRemoveASpan) {
    const std::string a = create_task({{"title", "A"}, {"scheduledStart", at(2025, 6, 10, 8)}});
    const std::string span = start(a);
    // A running span can be moved back and keeps running.
    call("workSpans.update", {{"id", span}, {"startedAt", at(2025, 6, 10, 8, 30)}});
    EXPECT_EQ(running()["startedAt"], at(2025, 6, 10, 8, 30));
    call("workSpans.update", {{"id", span}, {"startedAt", at(2025, 6, 10, 8)}, {"endedAt", at(2025, 6, 10, 8, 50)}});
    EXPECT_TRUE(running().is_null());
    EXPECT_EQ(spans_of(a)[0]["endedAt"], at(2025, 6, 10, 8, 50));
    // Ending it by an edit frees the way for another running span.
    EXPECT_NE(start(a), span);
    EXPECT_EQ(call("workSpans.window", {{"from", at(2025, 6, 10, 8, 40)}, {"to", at(2025, 6, 10, 8, 45)}}).size(), 1u);
    // The window begins exactly where the first span ends. Touching at the edge is not an overlap,
    // so nothing is returned.
    EXPECT_EQ(call("workSpans.window", {{"from", at(2025, 6, 10, 8, 50)}, {"to", at(2025, 6, 10, 9)}}).size(), 0u);
    now += 10 * kMinuteMs;
    EXPECT_EQ(call("workSpans.window", {{"from", at(2025, 6, 10, 9, 5)}, {"to", at(2025, 6, 10, 9, 10)}}).size(), 1u)
        << "the running span reaches the clock";
    EXPECT_EQ(call("workSpans.list").size(), 2u);

    call("workSpans.remove", {{"id", span}});
    EXPECT_EQ(spans_of(a).size(), 1u);
    // The second removal of the same span is refused instead of passing silently.
    EXPECT_EQ(refusal("workSpans.remove", {{"id", span}}), "Work span not found");
}

// A done task, a carried one and a time block are refused by their state, unknown ids by not being
// found. A stop naming an unknown task is refused as well, although a stop for a known task that
// is not running answers null.
TEST_F(WorkSpans, RefusesWhatCannotRunAndChangesNothing) {
    const std::string a = create_task({{"title", "A"}, {"scheduledStart", at(2025, 6, 10, 8)}});
    call("tasks.markDone", {{"id", a}});
    const std::string carried = create_task({{"title", "C"}, {"scheduledStart", at(2025, 6, 10, 9)}});
    call("tasks.createContinuation", {{"id", carried}});
    call("recurring.create", sleep_block_args());
    // Picks the block as the last row of that day. The assertion that follows keeps the refusals
    // from being tested on the wrong task.
    const std::string block = call("tasks.window", {{"from", at(2025, 6, 10)}, {"to", at(2025, 6, 11)}}).back()["_id"];
    ASSERT_EQ(task(block)["kind"], "block");
    const std::string before = snapshot();
    EXPECT_EQ(refusal("workSpans.start", {{"taskId", a}}), "Only an open task can be started");
    EXPECT_EQ(refusal("workSpans.start", {{"taskId", carried}}), "Only an open task can be started");
    EXPECT_EQ(refusal("workSpans.start", {{"taskId", block}}), "A time block is not worked on");
    EXPECT_EQ(refusal("workSpans.start", {{"taskId", "missing"}}), "Task not found");
    EXPECT_EQ(refusal("workSpans.ofTask", {{"taskId", "missing"}}), "Task not found");
    EXPECT_EQ(refusal("workSpans.stop", {{"taskId", "missing"}}), "Task not found");
    EXPECT_EQ(refusal("workSpans.update", {{"id", "missing"}, {"startedAt", now}}), "Work span not found");
    EXPECT_EQ(snapshot(), before);
}

// Goes past the functions and inserts a row directly. The statement sets no `ended_at`, so this
// would be Alice's second running span, and the table itself must reject it.
TEST_F(WorkSpans, TheStorageAllowsOneRunningSpanPerUser) {
    const std::string a = create_task({{"title", "A"}, {"scheduledStart", at(2025, 6, 10, 8)}});
    start(a);
    storage::Statement second(db_,
                              "INSERT INTO work_spans (id, user_id, task_id, started_at, created_at, updated_at) "
                              "VALUES ('x', ?1, ?2, 0, 0, 0)");
    second.bind(1, kAlice).bind(2, a);
    EXPECT_ANY_THROW(second.step());
}

}  // namespace
}  // namespace moradune::server::functions::testing
