/*
 * Follows recurring rules through their life: making them as time blocks or from a task, filling
 * in occurrences ahead, updating, moving one or many occurrences, stopping and removing. An
 * occurrence is an ordinary task row that carries its rule's id and the date the rule gave it.
 * Most tests record the occurrences, change the rule or one occurrence, then read them again and
 * compare ids, to tell a row that was kept from one made anew. The fixture's clock stands on
 * Tuesday June 10 2025, and weekdays count from Sunday as 0.
 */
#include "functions_fixture.hpp"

#include <algorithm>

namespace moradune::server::functions::testing {
namespace {

// Adds short ways to make the two sorts of rule and to read back what they produced. Each test
// starts with no rules and makes its own.
class Recurring : public FunctionsTest {
protected:
    // The rule's occurrences by the date the rule gave them.
    std::map<std::string, Json> occurrences(const std::string& rule) {
        // Keyed by `occurrence_date` and not by the scheduled start, so an occurrence moved by
        // hand is still found under its original date. Tasks detached from the rule have no match
        // here and drop out of the map.
        storage::Statement query(
            db_, "SELECT occurrence_date, id FROM tasks WHERE recurring_task_id = ?1 ORDER BY occurrence_date");
        query.bind(1, rule);
        std::map<std::string, Json> found;
        while (query.step()) found[query.column_text(0)] = task(query.column_text(1));
        return found;
    }

    // Makes a daily one-hour block at 07:00 from June 10 unless `fields` says otherwise, and
    // answers the rule's id.
    std::string block(Json fields) {
        Json args = {{"title", "Breakfast"}, {"color", "#f97316"},           {"durationMin", 60}, {"freq", "daily"},
                     {"timeOfDay", "07:00"}, {"startDate", at(2025, 6, 10)}, {"kind", "block"}};
        args.update(fields);
        return call("recurring.create", args);
    }

    // A task on `start` made to repeat by `repetition`; answers the rule's id.
    std::string repeating_task(std::int64_t start, Json repetition, Json fields = Json::object()) {
        Json args = {{"title", "Standup"}, {"scheduledStart", start}, {"durationMin", 15}};
        args.update(fields);
        // Kept in the fixture because the function answers the rule's id, while tests also need
        // the task that became its first occurrence.
        first_task = create_task(args);
        repetition["taskId"] = first_task;
        return call("recurring.createFromTask", repetition);
    }

    std::string first_task;
};

// The block starts at 23:00 and lasts 480 minutes, so it ends at 07:00 the next day, yet it
// belongs to the date on which it starts.
TEST_F(Recurring, BlockOccurrencesReachFarAhead) {
    const std::string id = block({{"durationMin", 480}, {"timeOfDay", "23:00"}, {"title", "Sleep"}});
    const Json rule = call("recurring.get", {{"id", id}});
    EXPECT_EQ(rule["kind"], "block");
    EXPECT_EQ(rule["userId"], kAlice);
    EXPECT_EQ(rule["active"], true);
    EXPECT_FALSE(rule.contains("interval"));
    // The list holds the very object that recurring.get gave, with no fields added or left out.
    EXPECT_EQ(call("recurring.list", {{"kind", "block"}}), Json::array({rule}));

    // Dates are compared as text throughout, which works because year-month-day with leading zeros
    // sorts in time order. The count stops at July 15 2026, as the rule may be filled further than
    // that; both end days count, hence 401 and not 400.
    const auto found = occurrences(id);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.begin()->first, "2025-06-10");
    // Every day through July 15 2026, 400 days after June 10.
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const auto& entry) { return entry.first <= "2026-07-15"; }),
              401);
    const Json& first = found.begin()->second;
    EXPECT_EQ(first["kind"], "block");
    EXPECT_EQ(first["title"], "Sleep");
    EXPECT_EQ(first["color"], "#f97316");
    EXPECT_EQ(first["scheduledStart"], at(2025, 6, 10, 23));
    EXPECT_EQ(first["durationMin"], 480);
    EXPECT_EQ(first["recurringTaskId"], id);

    // tasks.list carries them, far future included.
    EXPECT_EQ(list_tasks().size(), found.size());
}

// tasks.list is registered as a query but may write: it extends rules whose occurrences no longer
// reach far enough ahead. This test fixes when that happens and when it must not.
TEST_F(Recurring, OccurrencesFollowAsTimePasses) {
    const std::string id = block({{"freq", "weekly"}, {"weekdays", {1, 3}}});
    const auto before = occurrences(id);
    const auto outcome = run("tasks.list", Json::object(), kAlice);
    // Creating the rule has already filled it, so a list on the same day has nothing to add.
    EXPECT_TRUE(outcome.writes.empty());

    // June 10 plus 60 days is August 9.
    now += 60 * kDayMs;
    const auto later = run("tasks.list", Json::object(), kAlice);
    // Extending touches the rule as well as adding tasks.
    EXPECT_EQ(later.writes, (std::set<std::string>{"recurring_rules", "tasks"}));
    const auto after = occurrences(id);
    // September 13 2026 is a Sunday and the rule falls on Mondays and Wednesdays, so the last date
    // has to be Monday the 14th or later.
    EXPECT_GE(after.rbegin()->first, "2026-09-13");  // 400 days after August 9
    // Extending only adds: each earlier occurrence is still there with its own id. The at() call
    // throws if a date has gone.
    for (const auto& [date, occurrence] : before) EXPECT_EQ(after.at(date)["_id"], occurrence["_id"]) << date;
    // With the clock unmoved, a second list finds the work done and writes nothing.
    EXPECT_TRUE(run("tasks.list", Json::object(), kAlice).writes.empty());
}

TEST_F(Recurring, TaskBecomesTheFirstOccurrence) {
    const std::string work = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
    // June 10 is a Tuesday, so the task's own day is among the weekdays. They are passed as 4, 2
    // and come back sorted as 2, 4.
    const std::string id = repeating_task(at(2025, 6, 10, 9, 30), {{"freq", "weekly"}, {"weekdays", {4, 2}}},
                                          {{"durationMin", 45}, {"categoryName", "Work"}});
    call("tasks.update", {{"id", first_task}, {"title", "Standup"}, {"notes", "agenda"}, {"categoryId", work}});
    const Json rule = call("recurring.get", {{"id", id}});
    // The rule takes its time of day, length and start from the task; the call itself gave only
    // the frequency and weekdays.
    EXPECT_EQ(rule["timeOfDay"], "09:30");
    EXPECT_EQ(rule["durationMin"], 45);
    EXPECT_EQ(rule["startDate"], at(2025, 6, 10, 9, 30));
    EXPECT_EQ(rule["weekdays"], Json::array({2, 4}));
    EXPECT_EQ(rule["categoryId"], work);
    // A rule made from a task has no `kind`, which keeps it out of the block list.
    EXPECT_FALSE(rule.contains("kind"));
    EXPECT_TRUE(call("recurring.list", {{"kind", "block"}}).empty());

    const auto found = occurrences(id);
    // The task is taken over, not copied: June 10 carries its old id, and only the later dates get
    // new rows.
    EXPECT_EQ(found.at("2025-06-10")["_id"], first_task);
    EXPECT_EQ(found.at("2025-06-12")["scheduledStart"], at(2025, 6, 12, 9, 30));
    EXPECT_EQ(found.at("2025-06-12")["durationMin"], 45);
    EXPECT_EQ(found.at("2025-06-12")["categoryId"], work);
    EXPECT_EQ(found.at("2025-06-17")["recurringTaskId"], id);
    EXPECT_FALSE(found.count("2025-06-11"));
    // A task belongs to one rule at most, so repeating it a second time is refused.
    EXPECT_EQ(refusal("recurring.createFromTask", {{"taskId", first_task}, {"freq", "daily"}}),
              "This task already repeats");
}

// The end date is the last millisecond of June 12, which leaves June 10, 11 and 12.
TEST_F(Recurring, AllDayTaskAndEndDate) {
    const std::string id = repeating_task(
        at(2025, 6, 10), {{"freq", "daily"}, {"endDate", at(2025, 6, 12) + kDayMs - 1}}, {{"allDay", true}});
    const Json rule = call("recurring.get", {{"id", id}});
    EXPECT_EQ(rule["timeOfDay"], "00:00");
    // The helper passes 15 minutes, but an all-day rule keeps 0, and its occurrences carry no
    // duration at all.
    EXPECT_EQ(rule["durationMin"], 0);
    EXPECT_EQ(rule["allDay"], true);
    const auto found = occurrences(id);
    ASSERT_EQ(found.size(), 3u);  // the end date's own day included
    const Json& last = found.at("2025-06-12");
    EXPECT_EQ(last["allDay"], true);
    EXPECT_EQ(last["scheduledStart"], at(2025, 6, 12));
    EXPECT_FALSE(last.contains("durationMin"));

    // Without a scheduled start there is no date to take as the rule's first.
    const std::string unscheduled = create_task({{"title", "someday"}});
    EXPECT_EQ(refusal("recurring.createFromTask", {{"taskId", unscheduled}, {"freq", "daily"}}),
              "A task needs a date to repeat");
}

// Prepares four occurrences in different states, then updates the rule three times: a new time,
// fewer days, and more days again. What matters is which rows keep their id, since notes and other
// changes hang on the row.
TEST_F(Recurring, UpdateRegeneratesInPlace) {
    const std::string id = repeating_task(at(2025, 6, 10, 9), {{"freq", "daily"}});
    // Reads the table afresh on each call, so `original` stays as the picture before any change.
    auto ids = [&] {
        std::map<std::string, std::string> by_date;
        for (const auto& [date, occurrence] : occurrences(id)) by_date[date] = occurrence["_id"];
        return by_date;
    };
    const auto original = ids();
    // From here June 11 is done, June 12 has notes, June 13 is moved to 15:00 and June 14 is
    // deleted.
    call("tasks.markDone", {{"id", original.at("2025-06-11")}});
    call("tasks.update", {{"id", original.at("2025-06-12")}, {"title", "Standup"}, {"notes", "mine"}});
    call("tasks.setSchedule",
         {{"id", original.at("2025-06-13")}, {"scheduledStart", at(2025, 6, 13, 15)}, {"durationMin", 15}});
    call("tasks.remove", {{"id", original.at("2025-06-14")}});

    Json rule = call("recurring.get", {{"id", id}});
    // The start date still says 09:00 while the time of day becomes 10:00. Occurrences take their
    // hour from `timeOfDay`, as June 10 shows below.
    Json replaced = {{"id", id},
                     {"title", "Daily sync"},
                     {"durationMin", 30},
                     {"timeOfDay", "10:00"},
                     {"startDate", rule["startDate"]},
                     {"freq", "daily"}};
    call("recurring.update", replaced);
    auto found = occurrences(id);
    EXPECT_EQ(found.at("2025-06-10")["scheduledStart"], at(2025, 6, 10, 10));
    EXPECT_EQ(found.at("2025-06-10")["title"], "Daily sync");
    // Done stays as it was.
    EXPECT_EQ(found.at("2025-06-11")["scheduledStart"], at(2025, 6, 11, 9));
    EXPECT_EQ(found.at("2025-06-11")["title"], "Standup");
    EXPECT_EQ(found.at("2025-06-11")["status"], "done");
    // Open ones keep their id and notes and take the new time.
    EXPECT_EQ(found.at("2025-06-12")["notes"], "mine");
    EXPECT_EQ(found.at("2025-06-12")["scheduledStart"], at(2025, 6, 12, 10));
    EXPECT_EQ(found.at("2025-06-12")["durationMin"], 30);
    // A move made to one alone is kept.
    EXPECT_EQ(found.at("2025-06-13")["scheduledStart"], at(2025, 6, 13, 15));
    EXPECT_EQ(found.at("2025-06-13")["title"], "Daily sync");
    // A deleted one is not made again.
    EXPECT_FALSE(found.count("2025-06-14"));
    // An update may add dates, so only those known from before are held to their old id.
    for (const auto& [date, task_id] : ids()) {
        if (original.count(date)) {
            EXPECT_EQ(task_id, original.at(date)) << date;
        }
    }

    // Thursdays only: the other open days go, done and Thursdays stay.
    replaced["freq"] = "weekly";
    // June 12 and June 19 are Thursdays. June 13, a Friday, goes although it had been moved by
    // hand: such a move keeps its time, but not its place once the rule drops the day.
    replaced["weekdays"] = {4};
    call("recurring.update", replaced);
    found = occurrences(id);
    EXPECT_TRUE(found.count("2025-06-11"));
    EXPECT_EQ(found.at("2025-06-12")["_id"], original.at("2025-06-12"));
    EXPECT_EQ(found.at("2025-06-19")["_id"], original.at("2025-06-19"));
    for (const char* gone : {"2025-06-10", "2025-06-13", "2025-06-15", "2025-06-16"})
        EXPECT_FALSE(found.count(gone)) << gone;

    // Adding Sundays gives those dates new occurrences.
    replaced["weekdays"] = {0, 4};
    call("recurring.update", replaced);
    found = occurrences(id);
    EXPECT_EQ(found.at("2025-06-15")["scheduledStart"], at(2025, 6, 15, 10));
    // June 15 is a Sunday whose row was deleted by the Thursday-only update, so the date comes
    // back with a new id.
    EXPECT_NE(found.at("2025-06-15")["_id"], original.at("2025-06-15"));
    EXPECT_EQ(found.at("2025-06-19")["_id"], original.at("2025-06-19"));
    // Omitted optional fields are removed from the rule.
    rule = call("recurring.get", {{"id", id}});
    EXPECT_FALSE(rule.contains("notes"));
    EXPECT_FALSE(rule.contains("endDate"));
}

// The clocks in Berlin go back on October 26 2025. A block at 07:00 must stay at 07:00 on the wall
// there, even after an update sent from another zone.
TEST_F(Recurring, RuleKeepsTheZoneItWasMadeIn) {
    zone = "Europe/Berlin";
    // Turns a Berlin wall time into epoch milliseconds; the hour is passed on as minutes after
    // midnight.
    const auto berlin = [](int y, unsigned m, unsigned d, int hour) {
        return recurrence::zoned_wall_time_to_epoch(recurrence::Day{date::year{y} / date::month{m} / date::day{d}},
                                                    hour * 60, *date::locate_zone("Europe/Berlin"));
    };
    const std::string id = block({{"startDate", berlin(2025, 10, 24, 0)}});
    // The update comes with Tokyo as the caller's zone. If the rule took that over, 07:00 would
    // mean a different instant and the checks below would fail.
    zone = "Asia/Tokyo";
    call("recurring.update", {{"id", id},
                              {"title", "Frühstück"},
                              {"color", "#f97316"},
                              {"durationMin", 60},
                              {"freq", "daily"},
                              {"timeOfDay", "07:00"},
                              {"startDate", berlin(2025, 10, 24, 0)}});
    const auto found = occurrences(id);
    EXPECT_EQ(found.at("2025-10-25")["scheduledStart"], berlin(2025, 10, 25, 7));
    EXPECT_EQ(found.at("2025-10-26")["scheduledStart"], berlin(2025, 10, 26, 7));
    // 07:00 is 05:00 UTC on October 25 and 06:00 UTC on the 26th, so 25 hours lie between them.
    // Adding a fixed 24 hours per day would give 06:00 on the wall.
    EXPECT_EQ(found.at("2025-10-26")["scheduledStart"].get<std::int64_t>() -
                  found.at("2025-10-25")["scheduledStart"].get<std::int64_t>(),
              25 * 3'600'000);
    EXPECT_EQ(found.at("2025-10-26")["title"], "Frühstück");
}

// The rule starts on June 5, five days before today, so it has a past occurrence as well as a done
// one and many open ones ahead.
TEST_F(Recurring, RemoveTakesOpenFutureOccurrences) {
    const std::string id = repeating_task(at(2025, 6, 5, 9), {{"freq", "daily"}});
    const std::string past = first_task;
    auto found = occurrences(id);
    EXPECT_FALSE(found.count("2025-06-06"));  // the past between is not filled in
    const std::string done = found.at("2025-06-11")["_id"];
    call("tasks.markDone", {{"id", done}});

    // Open occurrences ahead are deleted with the rule, while the past task and the done one are
    // kept as records.
    call("recurring.remove", {{"id", id}});
    EXPECT_TRUE(call("recurring.get", {{"id", id}}).is_null());
    // Empty because the two survivors no longer name the rule, not because every task has gone;
    // the count below finds them.
    EXPECT_TRUE(occurrences(id).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 2);
    for (const std::string& kept : {past, done}) {
        const Json t = task(kept);
        EXPECT_FALSE(t.contains("recurringTaskId")) << kept;
    }
}

// Stopping at June 12 keeps June 10 and 11 in the rule, detaches June 12 as a plain task, and
// deletes what came after.
TEST_F(Recurring, StopForTaskEndsTheRuleThere) {
    const std::string id = repeating_task(at(2025, 6, 10, 9), {{"freq", "daily"}});
    const auto found = occurrences(id);
    const std::string stopped = found.at("2025-06-12")["_id"];
    call("recurring.stopForTask", {{"taskId", stopped}});
    // The end date is the last millisecond of June 12, which still takes in the stopped task's
    // day. Even so the rule has no occurrence on that date: only two are left.
    EXPECT_EQ(call("recurring.get", {{"id", id}})["endDate"], at(2025, 6, 13) - 1);
    const auto left = occurrences(id);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.count("2025-06-10") && left.count("2025-06-11"));
    EXPECT_FALSE(task(stopped).contains("recurringTaskId"));
    // Detached, it may go back to the inbox, and a later update of the rule leaves it alone.
    call("tasks.setSchedule", {{"id", stopped}});
    EXPECT_FALSE(task(stopped).contains("scheduledStart"));
    // Once detached, the task has no rule to stop, so a second call is refused.
    EXPECT_EQ(refusal("recurring.stopForTask", {{"taskId", stopped}}), "This task does not repeat");
}

// There are two ways to move one occurrence alone: scope "single", and tasks.setSchedule on the
// task. Both must outlast a later update of the rule.
TEST_F(Recurring, SingleMovesOneOccurrenceForGood) {
    const std::string id = block(Json::object());
    auto found = occurrences(id);
    const std::string moved = found.at("2025-06-12")["_id"];
    const std::string dragged = found.at("2025-06-13")["_id"];
    call("recurring.rescheduleInstance",
         {{"taskId", moved}, {"scheduledStart", at(2025, 6, 12, 8)}, {"durationMin", 45}, {"scope", "single"}});
    call("tasks.setSchedule", {{"id", dragged}, {"scheduledStart", at(2025, 6, 13, 9)}, {"durationMin", 60}});
    // Moves the rule from 07:00 to 07:30 and renames it, so that kept and followed values can be
    // told apart.
    call("recurring.update", {{"id", id},
                              {"title", "Brunch"},
                              {"color", "#f97316"},
                              {"durationMin", 60},
                              {"freq", "daily"},
                              {"timeOfDay", "07:30"},
                              {"startDate", at(2025, 6, 10)}});
    found = occurrences(id);
    EXPECT_EQ(found.at("2025-06-12")["_id"], moved);
    EXPECT_EQ(found.at("2025-06-12")["scheduledStart"], at(2025, 6, 12, 8));
    EXPECT_EQ(found.at("2025-06-12")["durationMin"], 45);
    // Only the time and length are held back from the update; the title still follows the rule.
    // June 14, never moved, takes both.
    EXPECT_EQ(found.at("2025-06-12")["title"], "Brunch");
    EXPECT_EQ(found.at("2025-06-13")["scheduledStart"], at(2025, 6, 13, 9));
    EXPECT_EQ(found.at("2025-06-14")["scheduledStart"], at(2025, 6, 14, 7, 30));
    EXPECT_EQ(refusal("recurring.rescheduleInstance", {{"taskId", moved},
                                                       {"scheduledStart", at(2025, 6, 12)},
                                                       {"durationMin", 60},
                                                       {"allDay", true},
                                                       {"scope", "single"}}),
              "Invalid argument `allDay`: a time block has no all-day form");
}

TEST_F(Recurring, FutureSplitsTheRuleAtTheOccurrence) {
    // Monday and Wednesday from Monday June 9; today is Tuesday June 10.
    const std::string id = block({{"freq", "weekly"}, {"weekdays", {1, 3}}, {"startDate", at(2025, 6, 9)}});
    const auto before = occurrences(id);
    // June 9 lies in the past and is not filled in, so the first date is Wednesday the 11th.
    EXPECT_EQ(before.begin()->first, "2025-06-11");
    // June 30 is a Monday after the split, there to show what becomes of a done occurrence beyond
    // it.
    call("tasks.markDone", {{"id", before.at("2025-06-30")["_id"]}});

    // Wednesday June 18 goes to Thursday at 08:00 for 90 minutes, with all that follow.
    const std::string moved = before.at("2025-06-18")["_id"];
    call("recurring.rescheduleInstance",
         {{"taskId", moved}, {"scheduledStart", at(2025, 6, 19, 8)}, {"durationMin", 90}, {"scope", "future"}});

    const Json old_rule = call("recurring.get", {{"id", id}});
    // The old rule ends on June 17, the day before the occurrence's original date. Ending it by
    // the new date, June 19, would leave June 18 inside the old rule.
    EXPECT_EQ(old_rule["endDate"], at(2025, 6, 18) - 1);
    const auto kept = occurrences(id);
    EXPECT_EQ(kept.at("2025-06-11")["scheduledStart"], at(2025, 6, 11, 7));
    EXPECT_EQ(kept.at("2025-06-16")["scheduledStart"], at(2025, 6, 16, 7));
    EXPECT_EQ(kept.at("2025-06-30")["status"], "done");  // done ones stay where they were
    EXPECT_EQ(kept.at("2025-06-30")["scheduledStart"], at(2025, 6, 30, 7));
    // June 11, 16 and 30. The last lies past the rule's end date but stays with the old rule
    // because it is done.
    EXPECT_EQ(kept.size(), 3u);

    const Json blocks = call("recurring.list", {{"kind", "block"}});
    ASSERT_EQ(blocks.size(), 2u);
    // Picks the new rule by id, so the test does not depend on the order of the list.
    const Json rest = blocks[0]["_id"] == id ? blocks[1] : blocks[0];
    // Wednesday to Thursday is one day on, so the whole pattern shifts with it: 1, 3 becomes 2, 4.
    EXPECT_EQ(rest["weekdays"], Json::array({2, 4}));
    EXPECT_EQ(rest["timeOfDay"], "08:00");
    EXPECT_EQ(rest["durationMin"], 90);
    EXPECT_EQ(rest["startDate"], at(2025, 6, 19));
    const auto moved_on = occurrences(rest["_id"]);
    // The moved occurrence passes to the new rule with its id, and its date in the rule is now
    // June 19, not June 18.
    EXPECT_EQ(moved_on.at("2025-06-19")["_id"], moved);
    EXPECT_EQ(moved_on.at("2025-06-19")["scheduledStart"], at(2025, 6, 19, 8));
    EXPECT_EQ(moved_on.at("2025-06-19")["durationMin"], 90);
    // Each later open occurrence moved a day on, keeping its id.
    EXPECT_EQ(moved_on.at("2025-06-24")["_id"], before.at("2025-06-23")["_id"]);
    EXPECT_EQ(moved_on.at("2025-06-24")["scheduledStart"], at(2025, 6, 24, 8));
    EXPECT_EQ(moved_on.at("2025-06-26")["_id"], before.at("2025-06-25")["_id"]);
    EXPECT_TRUE(moved_on.count("2025-07-01"));  // the done June 30 has a Tuesday of its own
}

// The occurrence moves by two hours within its own day, so the time and length change throughout
// the series while its dates stay the same.
TEST_F(Recurring, AllChangesTheWholeSeries) {
    const std::string id = repeating_task(at(2025, 6, 10, 9), {{"freq", "daily"}});
    const auto before = occurrences(id);
    call("tasks.markDone", {{"id", before.at("2025-06-11")["_id"]}});
    const std::string moved = before.at("2025-06-12")["_id"];
    call("recurring.rescheduleInstance",
         {{"taskId", moved}, {"scheduledStart", at(2025, 6, 12, 11)}, {"durationMin", 30}, {"scope", "all"}});
    const Json rule = call("recurring.get", {{"id", id}});
    EXPECT_EQ(rule["timeOfDay"], "11:00");
    EXPECT_EQ(rule["durationMin"], 30);
    // The first day stays June 10, and only its hour follows the move. The start is not taken from
    // June 12, the day of the occurrence that was moved.
    EXPECT_EQ(rule["startDate"], at(2025, 6, 10, 11));
    const auto after = occurrences(id);
    for (const char* date : {"2025-06-10", "2025-06-12", "2025-06-20"}) {
        EXPECT_EQ(after.at(date)["_id"], before.at(date)["_id"]) << date;
        EXPECT_EQ(after.at(date)["durationMin"], 30) << date;
    }
    EXPECT_EQ(after.at("2025-06-10")["scheduledStart"], at(2025, 6, 10, 11));
    EXPECT_EQ(after.at("2025-06-11")["scheduledStart"], at(2025, 6, 11, 9));  // done stays
    // Equal sizes show that no date was dropped and none was made twice.
    EXPECT_EQ(after.size(), before.size());
}

TEST_F(Recurring, AllMovesTheDayWithTheOccurrence) {
    // Tuesdays from today; the June 17 occurrence goes to Wednesday June 18 as an all-day task.
    const std::string id = repeating_task(at(2025, 6, 10, 9), {{"freq", "weekly"}, {"weekdays", {2}}});
    const auto before = occurrences(id);
    // Done before the move, so June 10 has to stay a Tuesday while the open occurrences go to
    // Wednesdays.
    call("tasks.markDone", {{"id", first_task}});
    const std::string moved = before.at("2025-06-17")["_id"];
    call("recurring.rescheduleInstance", {{"taskId", moved},
                                          {"scheduledStart", at(2025, 6, 18)},
                                          {"durationMin", 15},
                                          {"allDay", true},
                                          {"scope", "all"}});
    const Json rule = call("recurring.get", {{"id", id}});
    // One day later turns weekday 2 into 3.
    EXPECT_EQ(rule["weekdays"], Json::array({3}));
    EXPECT_EQ(rule["allDay"], true);
    EXPECT_EQ(rule["timeOfDay"], "00:00");
    const auto after = occurrences(id);
    EXPECT_EQ(after.at("2025-06-10")["status"], "done");
    EXPECT_EQ(after.at("2025-06-18")["_id"], moved);
    EXPECT_EQ(after.at("2025-06-18")["allDay"], true);
    // The call passed 15 minutes along with `allDay`, and the duration is dropped.
    EXPECT_FALSE(after.at("2025-06-18").contains("durationMin"));
    // Open rows move on by a day and keep their id: June 24 becomes June 25.
    EXPECT_EQ(after.at("2025-06-25")["_id"], before.at("2025-06-24")["_id"]);
    EXPECT_EQ(after.at("2025-06-25")["scheduledStart"], at(2025, 6, 25));
    // June 10 would have moved here had it been open. As it is done and stays, June 11 gets a row
    // of its own.
    EXPECT_TRUE(after.count("2025-06-11"));  // the first Wednesday is new
    EXPECT_FALSE(after.count("2025-06-24"));
}

}  // namespace
}  // namespace moradune::server::functions::testing
