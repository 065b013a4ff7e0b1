/*
 * Keeps the stored tasks of a recurring rule in step with the dates the rule yields, up to a
 * horizon day saved with the rule. regenerate matches stored rows to expected occurrences by
 * occurrence date, then updates, deletes or inserts, and saves the new horizon last.
 * extend_horizons runs it for each of a user's rules whose horizon has come too close, all within
 * one savepoint. horizons_behind makes the same selection without writing.
 */
#include "functions/occurrences.hpp"

#include "functions/registry.hpp"
#include "recurrence/occurrences.hpp"
#include "storage/ids.hpp"

#include <algorithm>
#include <map>

namespace moradune::server::functions {
namespace {

using recurrence::Day;
using recurrence::Instant;

// The fields an occurrence takes from its rule even when it was moved alone. Notes are not among
// them: a new occurrence starts with the rule's notes, and an existing one keeps its own.
void take_rule_fields(TaskRow& row, const records::RecurringRule& rule) {
    records::Task& task = row.task;
    task.title = rule.title;
    task.kind = rule.kind;
    task.color = rule.color;
    task.categoryId = rule.categoryId;
}

// An all-day task has no length, so a length left from a timed rule is cleared.
void take_rule_time(TaskRow& row, const records::RecurringRule& rule, Instant start) {
    records::Task& task = row.task;
    task.scheduledStart = start;
    task.allDay = rule.allDay;
    task.durationMin = rule.allDay ? std::nullopt : std::optional<std::int64_t>(rule.durationMin);
}

// Reaches kHorizonStepDays further than the distance at which rules_behind calls a rule behind, so
// a rule just extended is not due again at once. A stored horizon further ahead is kept.
Day horizon_for(const RuleRow& rule, Day today) {
    const Day wanted = today + date::days{kHorizonDays + kHorizonStepDays};
    const auto stored = recurrence::parse_date_text(rule.horizon_date);
    return stored ? std::max(*stored, wanted) : wanted;
}

TaskRow new_occurrence(const RuleRow& rule, const std::string& occurrence_date, Instant start, Instant now) {
    TaskRow row;
    row.task.id = storage::new_id();
    row.task.status = "open";
    row.task.notes = rule.rule.notes;
    row.task.recurringTaskId = rule.rule.id;
    row.task.createdAt = now;
    row.task.updatedAt = now;
    row.occurrence_date = occurrence_date;
    take_rule_fields(row, rule.rule);
    take_rule_time(row, rule.rule, start);
    return row;
}

}  // namespace

const date::time_zone& time_zone_named(const std::string& name) {
    // locate_zone throws a runtime_error for a name it does not know; callers get it as a refused
    // argument instead.
    try {
        return *date::locate_zone(name);
    } catch (const std::runtime_error&) {
        throw FunctionError(ErrorCode::invalid_argument, "Unknown time zone: " + name,
                            {{"argument", "timeZone"}, {"problem", "notAllowed"}});
    }
}

void regenerate(storage::Database& db, RuleRow& rule, const Regeneration& scope, Instant now) {
    const auto& zone = time_zone_named(rule.time_zone);
    const std::string& user_id = rule.rule.userId;
    auto rows = select_tasks(
        db, user_id, "recurring_task_id = ?2 AND occurrence_date >= ?3", "occurrence_date",
        [&](storage::Statement& s) { s.bind(2, rule.rule.id).bind(3, recurrence::date_text(scope.from)); });

    Day horizon = horizon_for(rule, recurrence::local_day(now, zone));
    // Rows come sorted by date, so the last is the latest. The horizon day itself is not covered:
    // a last row on the 10th moves the horizon to the 11th. Without this, an open row beyond the
    // horizon would find no expected occurrence and be deleted.
    if (!rows.empty())
        if (const auto last = recurrence::parse_date_text(*rows.back().occurrence_date))
            horizon = std::max(horizon, *last + date::days{1});

    std::map<std::string, recurrence::Occurrence> expected;
    for (auto& occurrence : recurrence::expand_occurrences(rule.rule, recurrence::local_midnight(scope.from, zone),
                                                           recurrence::local_midnight(horizon, zone), zone))
        expected.emplace(occurrence.occurrenceDate, std::move(occurrence));

    for (TaskRow& row : rows) {
        const auto found = expected.find(*row.occurrence_date);
        // A task no longer open stays as it is, but its date counts as taken, so no second task is
        // inserted for it.
        if (row.task.status != "open") {
            if (found != expected.end()) expected.erase(found);
            continue;
        }
        if (found == expected.end()) {
            // The rule no longer yields this date, or an earlier row with the same date has
            // already claimed it. The spared task stays, unchanged.
            if (row.task.id != scope.spare_id) delete_task(db, user_id, row.task.id, now);
            continue;
        }
        TaskRow wanted = row;
        take_rule_fields(wanted, rule.rule);
        // An occurrence moved alone keeps its own start and length, though it still takes the
        // rule's title, kind, colour and category.
        if (!row.moved_alone) take_rule_time(wanted, rule.rule, found->second.scheduledStart);
        // The time stamp is set only after comparing; set earlier, it would make every row differ
        // and be saved again.
        if (!(wanted.task == row.task)) {
            wanted.task.updatedAt = now;
            save_task(db, user_id, wanted);
        }
        expected.erase(found);
    }

    // What is left are dates without a row. With scope.from on the 1st and insert_from on the 5th,
    // a gap on the 3rd stays open and one on the 6th is filled, unless the user's rule skips that
    // date.
    for (const auto& [date, occurrence] : expected) {
        if (occurrence.day < scope.insert_from || rule.skipped_dates.count(date)) continue;
        insert_task(db, user_id, new_occurrence(rule, date, occurrence.scheduledStart, now));
    }
    rule.horizon_date = recurrence::date_text(horizon);
    save_rule(db, rule);
}

namespace {

// The user's rules whose horizon is closer than kHorizonDays in the rule's own zone.
std::vector<RuleRow> rules_behind(storage::Database& db, const std::string& user_id, Instant now) {
    // Zones are at most a day apart, so this finds every rule that may be behind.
    const Day utc_today{
        date::floor<date::days>(std::chrono::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{now}})};
    // With UTC on the 10th and a zone already on the 11th, a rule is behind if its horizon lies
    // before the 11th plus kHorizonDays, which is just the bound asked for here.
    auto rules =
        rules_with_horizon_before(db, user_id, recurrence::date_text(utc_today + date::days{kHorizonDays + 1}));
    // Drops the rules that are far enough ahead by their own local day. A horizon that cannot be
    // parsed counts as behind, so the rule gets a new one.
    std::erase_if(rules, [&](const RuleRow& rule) {
        const auto horizon = recurrence::parse_date_text(rule.horizon_date);
        return horizon &&
               *horizon >= recurrence::local_day(now, time_zone_named(rule.time_zone)) + date::days{kHorizonDays};
    });
    return rules;
}

}  // namespace

bool horizons_behind(storage::Database& db, const std::string& user_id, Instant now) {
    return !rules_behind(db, user_id, now).empty();
}

bool extend_horizons(storage::Database& db, const std::string& user_id, Instant now) {
    auto behind = rules_behind(db, user_id, now);
    if (behind.empty()) return false;
    // A query runs this inside its read transaction, which commits whatever the query did:
    // a failure must leave no half-made occurrences behind.
    db.execute("SAVEPOINT extend_horizons");
    // One failing rule undoes the work on all rules of this call. ROLLBACK TO leaves the savepoint
    // open, hence the RELEASE after it.
    try {
        for (RuleRow& rule : behind) {
            const auto horizon = recurrence::parse_date_text(rule.horizon_date);
            const Day today = recurrence::local_day(now, time_zone_named(rule.time_zone));
            // Continues at the old horizon, the first day not yet covered, but never before today:
            // with the horizon on the 5th and today the 20th, the missed days in between are not
            // filled in.
            const Day from = horizon ? std::max(*horizon, today) : today;
            regenerate(db, rule, {from, from, std::nullopt}, now);
        }
    } catch (...) {
        db.execute("ROLLBACK TO extend_horizons; RELEASE extend_horizons");
        throw;
    }
    db.execute("RELEASE extend_horizons");
    return true;
}

}  // namespace moradune::server::functions
