// recurring.*: recurrence rules of tasks and time blocks, and the scoped changes to their
// occurrences.

#include "functions/category_rows.hpp"
#include "functions/modules.hpp"
#include "functions/occurrences.hpp"
#include "functions/rule_rows.hpp"
#include "functions/task_rows.hpp"
#include "recurrence/series_change.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"

#include <algorithm>

namespace moradune::server::functions {
namespace {

using recurrence::Day;

// Keeps recurrence rules and the task rows made from them in step. The handlers check their
// arguments, change the rule row and, where dates or fields may have changed, let regenerate bring
// the occurrences in line. An occurrence belongs to a rule by the rule's id and a date key, so
// moving a series shifts the rule, its skipped dates and the keys by the same number of days
// before regenerating. Rescheduling takes one of three paths: a single row, the whole series
// through change_all, or change_future, which ends the old rule and carries the rest on under a
// new one.
bool is_block(const records::RecurringRule& rule) { return rule.kind == "block"; }

// freq, interval, weekdays and endDate: how often and how long a rule repeats.
void take_repetition(records::RecurringRule& rule, const Args& args) {
    rule.freq = args.one_of("freq", {"daily", "weekly", "monthly"});
    // The upper limit depends on freq, which must therefore be read first: 12 for a monthly rule,
    // 30 for the others.
    const auto interval = args.optional_integer_in("interval", 1, rule.freq == "monthly" ? 12 : 30);
    // An interval of 1 is stored as absent, so a rule that repeats every time has one form
    // whichever way it was sent.
    rule.interval = interval && *interval > 1 ? interval : std::nullopt;
    if (rule.freq == "weekly") {
        std::vector<int> weekdays;
        for (const std::int64_t weekday : args.integer_list_in("weekdays", 0, 6))
            weekdays.push_back(static_cast<int>(weekday));
        // unique drops only equal neighbours, so the list is sorted first: 3, 1, 3 becomes 1, 3.
        std::sort(weekdays.begin(), weekdays.end());
        weekdays.erase(std::unique(weekdays.begin(), weekdays.end()), weekdays.end());
        // The schema has to mark weekdays optional because other frequencies refuse them, so a
        // weekly rule's need for one is checked here.
        if (weekdays.empty()) args.refuse("weekdays", "empty", "must name at least one weekday");
        rule.weekdays = weekdays;
    } else {
        if (args.has("weekdays")) args.refuse("weekdays", "inconsistent", "only a weekly rule has weekdays");
        // update passes in the stored rule, which may have been weekly until now; its old weekdays
        // must not survive the change.
        rule.weekdays.reset();
    }
    rule.endDate = args.optional_instant("endDate");
}

void check_end(const records::RecurringRule& rule, const Args& args) {
    // This compares instants, not days: an end earlier on the start's own day is refused too,
    // while an end equal to the start is allowed.
    if (rule.endDate && *rule.endDate < rule.startDate)
        args.refuse("endDate", "inconsistent", "must not be before the start");
}

// Every field a rule is made of, as recurring.create and recurring.update replace them.
void take_rule_fields(records::RecurringRule& rule, const Args& args) {
    rule.title = args.nonempty_text("title", limits::kTitle);
    take_repetition(rule, args);
    rule.timeOfDay = args.time_of_day("timeOfDay");
    rule.startDate = args.instant("startDate");
    check_end(rule, args);
    // The rule's kind must be set before the call: create sets it from its arguments, update keeps
    // the stored one.
    if (is_block(rule)) {
        for (const char* name : {"notes", "categoryId", "allDay"})
            if (args.has(name)) args.refuse(name, "inconsistent", "a time block has none");
        rule.durationMin = args.integer_in("durationMin", 1, kMaxBlockMinutes);
        rule.color = args.optional_colour("color");
        return;
    }
    if (args.has("color")) args.refuse("color", "inconsistent", "only a time block has a colour");
    const bool all_day = args.optional_boolean("allDay").value_or(false);
    // A timed rule stores allDay as absent rather than false.
    rule.allDay = all_day ? std::optional<bool>(true) : std::nullopt;
    rule.durationMin = args.integer_in("durationMin", all_day ? 0 : 1, kMaxTaskMinutes);
    // The length and time sent for an all-day rule are checked and then dropped: 60 minutes at
    // 09:30 is stored as 0 minutes at 00:00.
    if (all_day) {
        rule.durationMin = 0;
        rule.timeOfDay = "00:00";
    }
    const auto notes = args.optional_text("notes", limits::kNotes);
    // Empty notes are stored as absent, and leaving them out of an update clears the old ones.
    rule.notes = notes && !notes->empty() ? notes : std::nullopt;
    // Taken as sent; update looks the category up for the user before saving.
    rule.categoryId = args.optional_string("categoryId");
}

// Fixes the rule to the caller's current time zone. Later day arithmetic uses the name kept in the
// row, so a caller who changes zone does not move existing series. The zone is looked up first, so
// an unknown name is refused before a row is built.
RuleRow new_rule(CallContext& ctx, records::RecurringRule rule) {
    const auto& zone = time_zone_named(ctx.time_zone);
    rule.id = storage::new_id();
    rule.userId = ctx.user();
    rule.active = true;
    rule.createdAt = ctx.now_ms;
    rule.updatedAt = ctx.now_ms;
    return {std::move(rule), ctx.time_zone, recurrence::date_text(recurrence::local_day(ctx.now_ms, zone)), {}};
}

// Today in the rule's own zone, not the caller's: at 23:30 UTC on 1 March it is already 2 March
// for a rule in Berlin.
Day today_of(const RuleRow& rule, std::int64_t now) {
    return recurrence::local_day(now, time_zone_named(rule.time_zone));
}

// Occurrences a change removes take their work spans with them.
void wrote_rules_and_tasks(CallContext& ctx) {
    ctx.wrote("recurring_rules");
    ctx.wrote("tasks");
    ctx.wrote("work_spans");
}

Json get(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    ctx.read("recurring_rules");
    const auto row = find_rule(ctx.db, ctx.user(), id);
    // An unknown id answers null here, whereas the handlers that change a rule go through
    // require_rule.
    return row ? Json(row->rule) : Json(nullptr);
}

Json list(CallContext& ctx, const Json& args) {
    Args checked(args, {"kind"});
    const std::string kind = checked.one_of("kind", {"block"});
    ctx.read("recurring_rules");
    Json rules = Json::array();
    for (const RuleRow& row : rules_of_kind(ctx.db, ctx.user(), kind)) rules.push_back(row.rule);
    return rules;
}

Json create(CallContext& ctx, const Json& args) {
    Args checked(args, {"title", "color", "durationMin", "freq", "interval", "weekdays", "timeOfDay", "startDate",
                        "endDate", "kind"});
    records::RecurringRule rule;
    rule.kind = checked.one_of("kind", {"block"});
    take_rule_fields(rule, checked);
    // take_rule_fields reads the colour as optional, which suits update; a new block must have
    // one, so it is read again as required.
    rule.color = checked.colour("color");
    RuleRow row = new_rule(ctx, std::move(rule));
    // The row has to exist before regenerate, which saves the rule's horizon.
    insert_rule(ctx.db, row);
    // A start in the past makes no occurrences for days gone by: started on 1 March and created on
    // the 10th, the series is filled from the 10th. A start on the 20th is filled from the 20th.
    const Day from =
        std::max(today_of(row, ctx.now_ms), recurrence::local_day(row.rule.startDate, time_zone_named(row.time_zone)));
    regenerate(ctx.db, row, {from, from, std::nullopt}, ctx.now_ms);
    wrote_rules_and_tasks(ctx);
    return row.rule.id;
}

Json update(CallContext& ctx, const Json& args) {
    // The kind is not among the arguments, so a block's rule stays a block's rule.
    Args checked(args, {"id", "title", "color", "notes", "categoryId", "durationMin", "allDay", "timeOfDay",
                        "startDate", "freq", "interval", "weekdays", "endDate"});
    const std::string id = checked.string("id");
    RuleRow row = require_rule(ctx.db, ctx.user(), id);
    // Replaces the fields inside the loaded row, which keeps its id, zone and skipped dates.
    take_rule_fields(row.rule, checked);
    if (row.rule.categoryId) row.rule.categoryId = require_category(ctx.db, ctx.user(), *row.rule.categoryId).id;
    row.rule.updatedAt = ctx.now_ms;
    save_rule(ctx.db, row);
    // Occurrences keyed before today keep the old fields. Those keyed today follow the new ones
    // even if their time has already passed.
    const Day today = today_of(row, ctx.now_ms);
    regenerate(ctx.db, row, {today, today, std::nullopt}, ctx.now_ms);
    wrote_rules_and_tasks(ctx);
    return nullptr;
}

// Open occurrences from `now` on go with the rule; done and carried ones stay as plain tasks.
Json remove(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    const std::string& user = ctx.user();
    const RuleRow row = require_rule(ctx.db, user, id);
    // Must come before the detaching below, after which no row would carry the rule's id. Open
    // occurrences without a start go as well; open ones that started before now are left and
    // become plain tasks.
    for (const TaskRow& task : select_tasks(ctx.db, user,
                                            "recurring_task_id = ?2 AND status = 'open' AND "
                                            "(scheduled_start IS NULL OR scheduled_start >= ?3)",
                                            "", [&](storage::Statement& s) { s.bind(2, id).bind(3, ctx.now_ms); }))
        delete_task(ctx.db, user, task.task.id, ctx.now_ms);
    // Runs before the rule is deleted, so no task is left pointing at it. The key and the
    // moved_alone mark go too, since they mean something only next to a rule.
    storage::Statement detach(ctx.db,
                              "UPDATE tasks SET recurring_task_id = NULL, occurrence_date = NULL, moved_alone = 0, "
                              "updated_at = ?3 WHERE user_id = ?1 AND recurring_task_id = ?2");
    detach.bind(1, user).bind(2, id).bind(3, ctx.now_ms);
    detach.step();
    delete_rule(ctx.db, user, id);
    wrote_rules_and_tasks(ctx);
    return nullptr;
}

Json create_from_task(CallContext& ctx, const Json& args) {
    Args checked(args, {"taskId", "freq", "interval", "weekdays", "endDate"});
    const std::string task_id = checked.string("taskId");
    records::RecurringRule rule;
    take_repetition(rule, checked);
    const std::string& user = ctx.user();
    TaskRow task = require_task(ctx.db, user, task_id);
    if (task.task.kind == "block")
        refuse_conflict("blockOccurrence", "A time block occurrence cannot get a rule of its own");
    // A task holds a single rule id, which is overwritten further down, so one that already has a
    // rule must stop here.
    if (task.task.recurringTaskId) refuse_conflict("alreadyRepeats", "This task already repeats");
    if (!task.task.scheduledStart) refuse_conflict("unscheduledRepeat", "A task needs a date to repeat");

    const auto& zone = time_zone_named(ctx.time_zone);
    const Day day = recurrence::local_day(*task.task.scheduledStart, zone);
    const bool all_day = task.task.allDay.value_or(false);
    // The wall-clock minute in the caller's zone: a start at 09:30 gives 570, which becomes the
    // rule's time of day. An all-day task counts from midnight.
    const int minute_of_day = all_day ? 0 : recurrence::local_minute_of_day(*task.task.scheduledStart, zone);
    rule.title = task.task.title;
    rule.notes = task.task.notes;
    rule.categoryId = task.task.categoryId;
    rule.timeOfDay = recurrence::time_of_day_text(minute_of_day);
    rule.allDay = all_day ? std::optional<bool>(true) : std::nullopt;
    rule.durationMin = all_day ? 0 : task.task.durationMin.value_or(kDefaultTaskMinutes);
    // Built from the day and minute instead of copying the task's start, which drops odd seconds
    // and puts an all-day rule at local midnight.
    rule.startDate = recurrence::zoned_wall_time_to_epoch(day, minute_of_day, zone);
    // The end can be checked only now, because the start comes from the task and not from the
    // arguments.
    check_end(rule, checked);

    RuleRow row = new_rule(ctx, std::move(rule));
    insert_rule(ctx.db, row);
    // The task is the first occurrence, keyed by its own date.
    task.task.recurringTaskId = row.rule.id;
    // The key uses the same zone that new_rule stored, so it matches the dates the rule counts in.
    task.occurrence_date = recurrence::date_text(day);
    task.moved_alone = false;
    task.task.updatedAt = ctx.now_ms;
    save_task(ctx.db, user, task);
    // Regeneration starts the day after the task. The task's own date stays out of its reach, so
    // the task is kept even when the rule does not select that date, as with a Wednesday task made
    // weekly on Mondays.
    const Day next = day + date::days{1};
    // A task from last week gets no new rows for the days between it and today.
    regenerate(ctx.db, row, {next, std::max(next, today_of(row, ctx.now_ms)), std::nullopt}, ctx.now_ms);
    wrote_rules_and_tasks(ctx);
    return row.rule.id;
}

// The date the rule gave the occurrence, or, for one that lost its key, the day it is on.
Day occurrence_day(const TaskRow& task, const date::time_zone& zone) {
    // The key wins over the scheduled start: an occurrence of Tuesday that was moved by itself to
    // Thursday still counts as Tuesday's. A key that cannot be parsed falls through to the
    // scheduled day.
    if (task.occurrence_date)
        if (const auto day = recurrence::parse_date_text(*task.occurrence_date)) return *day;
    if (!task.task.scheduledStart) refuse_conflict("unscheduledOccurrence", "This occurrence has no date");
    return recurrence::local_day(*task.task.scheduledStart, zone);
}

std::pair<TaskRow, RuleRow> occurrence_and_rule(CallContext& ctx, const std::string& task_id) {
    TaskRow task = require_task(ctx.db, ctx.user(), task_id);
    if (!task.task.recurringTaskId) refuse_conflict("notRepeating", "This task does not repeat");
    RuleRow rule = require_rule(ctx.db, ctx.user(), *task.task.recurringTaskId);
    return {std::move(task), std::move(rule)};
}

Json stop_for_task(CallContext& ctx, const Json& args) {
    Args checked(args, {"taskId"});
    const std::string task_id = checked.string("taskId");
    const std::string& user = ctx.user();
    // These are copies; changes to them reach the database only through save_rule and save_task.
    auto [task, rule] = occurrence_and_rule(ctx, task_id);
    const auto& zone = time_zone_named(rule.time_zone);
    const Day day = occurrence_day(task, zone);
    const std::int64_t end = recurrence::end_of_day(day, zone);
    // The end is only ever brought forward, so a rule that already stops earlier keeps its own
    // end. Taking the end of the day keeps this occurrence's date inside the rule.
    rule.rule.endDate = rule.rule.endDate ? std::min(*rule.rule.endDate, end) : end;
    rule.rule.updatedAt = ctx.now_ms;
    save_rule(ctx.db, rule);
    // The comparison relies on date texts sorting in date order. Rows without a key do not match,
    // and done or carried ones stay with the rule.
    for (const TaskRow& later :
         select_tasks(ctx.db, user, "recurring_task_id = ?2 AND status = 'open' AND occurrence_date > ?3", "",
                      [&](storage::Statement& s) { s.bind(2, rule.rule.id).bind(3, recurrence::date_text(day)); }))
        delete_task(ctx.db, user, later.task.id, ctx.now_ms);
    // The occurrence itself leaves the rule and lives on as a plain task.
    task.task.recurringTaskId.reset();
    task.occurrence_date.reset();
    task.moved_alone = false;
    task.task.updatedAt = ctx.now_ms;
    save_task(ctx.db, user, task);
    wrote_rules_and_tasks(ctx);
    return nullptr;
}

// Moves the open occurrences among `rows` (and the moved one, whatever its status) by `shift`
// days into rule `to_rule`. Within the same rule a date stays with a done or carried occurrence
// that holds it, except that the moved occurrence takes its date from it.
void rekey(CallContext& ctx, std::vector<TaskRow> rows, std::int64_t shift, const std::string& to_rule,
           const std::string& moved_id) {
    const std::string& user = ctx.user();
    std::vector<TaskRow> moving;
    std::vector<TaskRow> staying;
    for (TaskRow& row : rows)
        (row.task.status == "open" || row.task.id == moved_id ? moving : staying).push_back(std::move(row));
    // Reads the key without a check, so rows passed in must have a valid one; both callers select
    // only rows with a key. With a shift of 2, 4 March becomes 6 March.
    const auto new_key = [&](const TaskRow& row) {
        return recurrence::date_text(*recurrence::parse_date_text(*row.occurrence_date) + date::days{shift});
    };
    std::vector<TaskRow> kept;
    for (TaskRow& row : moving) {
        // Only rows already in the target rule can hold a date. When the future is split off into
        // a new rule, the staying rows still carry the old id, so nothing collides and all moving
        // rows are kept.
        const auto holder = std::find_if(staying.begin(), staying.end(), [&](const TaskRow& other) {
            return other.task.recurringTaskId == to_rule && other.occurrence_date == new_key(row);
        });
        if (holder == staying.end()) {
            kept.push_back(std::move(row));
        } else if (row.task.id == moved_id) {
            // The holder loses its key but stays in the rule, and from then on its day is read
            // from its scheduled start. It is saved before the moved row claims the date, as two
            // rows may not share a key.
            holder->occurrence_date.reset();
            save_task(ctx.db, user, *holder);
            kept.push_back(std::move(row));
        } else {
            // With a shift of 1, Monday's open row would land on a Tuesday that is already done;
            // the done one keeps the date and the open one goes.
            delete_task(ctx.db, user, row.task.id, ctx.now_ms);
        }
    }
    // Keys are unique per rule: clear them all before setting the new ones.
    for (TaskRow& row : kept) {
        // A copy is cleared, because the next loop still needs the old key to work out the new
        // one.
        TaskRow cleared = row;
        cleared.occurrence_date.reset();
        save_task(ctx.db, user, cleared);
    }
    for (TaskRow& row : kept) {
        // Only the key and the rule change here; the scheduled time follows later, from regenerate
        // or pin.
        row.occurrence_date = new_key(row);
        row.task.recurringTaskId = to_rule;
        row.task.updatedAt = ctx.now_ms;
        save_task(ctx.db, user, row);
    }
}

// Keeps a deletion attached to its occurrence when the series moves: a deleted Wednesday shifted
// by 1 stays deleted as Thursday. Texts that do not parse are dropped.
std::set<std::string> shifted_dates(const std::set<std::string>& dates, std::int64_t shift) {
    std::set<std::string> shifted;
    for (const std::string& date : dates)
        if (const auto day = recurrence::parse_date_text(date))
            shifted.insert(recurrence::date_text(*day + date::days{shift}));
    return shifted;
}

// A change carried to the series makes the moved occurrence follow its rule again.
void follow_rule(CallContext& ctx, const std::string& task_id) {
    // Must run before regenerate, which leaves the time of a row marked moved_alone as it is, and
    // before rekey's rows are selected, since rekey saves them whole and would bring the old mark
    // back.
    TaskRow task = require_task(ctx.db, ctx.user(), task_id);
    if (!task.moved_alone) return;
    task.moved_alone = false;
    save_task(ctx.db, ctx.user(), task);
}

// The moved occurrence ends up exactly where it was put: where its rule puts it, or moved
// alone when the rule puts it elsewhere.
void pin(CallContext& ctx, const std::string& task_id, const recurrence::OccurrenceChange& change) {
    // Read again, because rekey and regenerate may have rewritten the row since the caller loaded
    // it.
    TaskRow task = require_task(ctx.db, ctx.user(), task_id);
    TaskRow wanted = task;
    set_schedule(wanted, change.scheduledStart, change.durationMin, change.allDay);
    // Equal means the rule already puts it there, so it is not marked and goes on following the
    // rule. A done occurrence, whose time regenerate leaves alone, usually differs and gets
    // marked.
    if (wanted.task == task.task) return;
    wanted.moved_alone = true;
    wanted.task.updatedAt = ctx.now_ms;
    save_task(ctx.db, ctx.user(), wanted);
}

void change_all(CallContext& ctx, RuleRow& rule, const TaskRow& task, Day day,
                const recurrence::OccurrenceChange& change) {
    const auto& zone = time_zone_named(rule.time_zone);
    // The shift and the old start are taken before the rule is replaced below, as both depend on
    // its earlier state or on the day it gave.
    const std::int64_t shift = recurrence::day_shift(day, change, zone);
    const Day old_start = recurrence::local_day(rule.rule.startDate, zone);
    rule.rule = recurrence::changed_rule(rule.rule, day, change, zone);
    rule.rule.updatedAt = ctx.now_ms;
    rule.skipped_dates = shifted_dates(rule.skipped_dates, shift);
    save_rule(ctx.db, rule);
    follow_rule(ctx, task.task.id);
    // A change of time or length alone keeps the day, so the keys are already right.
    if (shift != 0) {
        rekey(ctx,
              select_tasks(ctx.db, ctx.user(), "recurring_task_id = ?2 AND occurrence_date IS NOT NULL", "",
                           [&](storage::Statement& s) { s.bind(2, rule.rule.id); }),
              shift, rule.rule.id, task.task.id);
    }
    // Starts from the earlier of the two starts to cover rows on both sides. Moved from the 10th
    // to the 12th, the range begins on the 10th, so open rows left before the new start are
    // removed; moved to the 8th, it begins on the 8th.
    const Day from = std::min(old_start, recurrence::local_day(rule.rule.startDate, zone));
    // Past occurrences are brought in line but missing past dates are not filled. The moved task
    // is named as the spare, since pin needs it to exist even if the rule no longer selects its
    // date.
    regenerate(ctx.db, rule, {from, today_of(rule, ctx.now_ms), task.task.id}, ctx.now_ms);
    pin(ctx, task.task.id, change);
}

void change_future(CallContext& ctx, RuleRow& rule, const TaskRow& task, Day day,
                   const recurrence::OccurrenceChange& change) {
    const auto& zone = time_zone_named(rule.time_zone);
    // From the first occurrence on, the future is the whole series.
    if (day <= recurrence::local_day(rule.rule.startDate, zone)) return change_all(ctx, rule, task, day, change);
    const std::int64_t shift = recurrence::day_shift(day, change, zone);
    const std::string day_text = recurrence::date_text(day);

    // The new rule begins as a copy of the row, so it keeps the old rule's time zone.
    RuleRow rest = rule;
    // Takes the rule as it was, so this must come before its end is cut below.
    rest.rule = recurrence::split_rule(rule.rule, day, change, zone);
    rest.rule.id = storage::new_id();
    rest.rule.createdAt = ctx.now_ms;
    rest.rule.updatedAt = ctx.now_ms;
    rest.skipped_dates.clear();
    std::set<std::string> earlier;
    // Dates before the split stay skipped in the old rule; that day and later ones go to the new
    // rule and are then shifted with it.
    for (const std::string& date : rule.skipped_dates) (date < day_text ? earlier : rest.skipped_dates).insert(date);
    rest.skipped_dates = shifted_dates(rest.skipped_dates, shift);
    // Stored before rekey, which points task rows at its id.
    insert_rule(ctx.db, rest);

    // One millisecond before the day begins locally: split at the 10th, the old rule still covers
    // all of the 9th.
    rule.rule.endDate = recurrence::local_midnight(day, zone) - 1;
    rule.rule.updatedAt = ctx.now_ms;
    rule.skipped_dates = earlier;
    save_rule(ctx.db, rule);

    follow_rule(ctx, task.task.id);
    // Hands the open rows from the split day on to the new rule, so the shortened old rule needs
    // no regeneration. Done and carried ones stay with the old rule, apart from the moved
    // occurrence itself.
    rekey(ctx,
          select_tasks(ctx.db, ctx.user(), "recurring_task_id = ?2 AND occurrence_date >= ?3", "",
                       [&](storage::Statement& s) { s.bind(2, rule.rule.id).bind(3, day_text); }),
          shift, rest.rule.id, task.task.id);
    // Counted in the new rule's dates: the 10th moved to the 12th has a shift of 2, so the new
    // series starts on the 12th.
    const Day start = day + date::days{shift};
    regenerate(ctx.db, rest, {start, std::max(start, today_of(rest, ctx.now_ms)), task.task.id}, ctx.now_ms);
    pin(ctx, task.task.id, change);
}

Json reschedule_instance(CallContext& ctx, const Json& args) {
    Args checked(args, {"taskId", "scheduledStart", "durationMin", "allDay", "scope"});
    const std::string task_id = checked.string("taskId");
    recurrence::OccurrenceChange change;
    change.scheduledStart = checked.instant("scheduledStart");
    change.durationMin = checked.integer_in("durationMin", 1, kMaxTaskMinutes);
    change.allDay = checked.optional_boolean("allDay").value_or(false);
    const std::string scope = checked.one_of("scope", {"single", "future", "all"});
    auto [task, rule] = occurrence_and_rule(ctx, task_id);
    // The argument range allows a task's maximum, and whether the rule is a block is known only
    // once it is loaded, so the tighter limits are checked here, before anything is written.
    if (is_block(rule.rule)) {
        if (change.allDay) checked.refuse("allDay", "inconsistent", "a time block has no all-day form");
        if (change.durationMin > kMaxBlockMinutes)
            checked.refuse("durationMin", "outOfRange", "a time block lasts at most 1440 minutes",
                           {{"min", 1}, {"max", kMaxBlockMinutes}});
    }
    // Reported up front because each path below writes and they return at different points.
    wrote_rules_and_tasks(ctx);
    if (scope == "single") {
        set_schedule(task, change.scheduledStart, change.durationMin, change.allDay);
        task.task.updatedAt = ctx.now_ms;
        save_task(ctx.db, ctx.user(), task);
        return nullptr;
    }
    // The day the rule gave, not where the row now sits, so the shift of the series is measured
    // from the rule's own date.
    const Day day = occurrence_day(task, time_zone_named(rule.time_zone));
    if (scope == "all") change_all(ctx, rule, task, day, change);
    else change_future(ctx, rule, task, day, change);
    return nullptr;
}

}  // namespace

void register_recurring_functions(Registry& registry) {
    // Not schema::list, which would hide the module's handler of that name.
    using schema::boolean, schema::colour, schema::id, schema::instant, schema::integer, schema::nonempty_text,
        schema::nothing, schema::nullable, schema::object, schema::one_of, schema::record, schema::text,
        schema::time_of_day;
    const std::vector<ArgumentDoc> repetition{
        required("freq", one_of({"daily", "weekly", "monthly"}), "how often it repeats"),
        optional("interval", integer(1, 30), "every how many days, weeks or months (monthly: at most 12; default 1)"),
        optional("weekdays", schema::list(integer(0, 6)),
                 "the weekdays of a weekly rule, 0 Sunday to 6 Saturday; "
                 "required for it, refused for the others"),
        optional("endDate", instant(), "the last day it may fall on; absent: no end")};
    // Takes the list by value and appends to that copy, so the shared lists stay unchanged for the
    // next function.
    const auto with_repetition = [&](std::vector<ArgumentDoc> arguments) {
        arguments.insert(arguments.end(), repetition.begin(), repetition.end());
        return arguments;
    };
    // Shared by create and update. The length range spans all kinds of rule; take_rule_fields
    // narrows it for a block, a timed task or an all-day one.
    const std::vector<ArgumentDoc> rule_fields{
        required("title", nonempty_text(limits::kTitle), "the title every occurrence takes"),
        required("timeOfDay", time_of_day(), "when each occurrence starts, in the zone it was made in"),
        required("startDate", instant(), "the first day it may fall on; not after `endDate`"),
        required("durationMin", integer(0, kMaxTaskMinutes),
                 "each occurrence's length in minutes: a block 1 to 1440, a timed task from 1, an all-day one 0")};
    std::vector<ArgumentDoc> block = rule_fields;
    block.push_back(required("kind", one_of({"block"}), "a time block, the only kind made directly"));
    block.push_back(required("color", colour(), "the block's colour"));
    // Unlike create, the colour is optional and the task fields are listed, because one function
    // updates both kinds; which fields fit is decided from the stored rule.
    std::vector<ArgumentDoc> changed{required("id", id(), "the rule")};
    changed.insert(changed.end(), rule_fields.begin(), rule_fields.end());
    changed.push_back(optional("color", colour(), "a block's colour; refused for a task's rule"));
    changed.push_back(optional("notes", text(limits::kNotes), "a task rule's notes; refused for a block"));
    changed.push_back(optional("categoryId", id(), "a task rule's category; refused for a block"));
    changed.push_back(
        optional("allDay", boolean(), "a task rule's occurrences last the whole day; refused for a block"));
    const auto occurrence = required("taskId", id(), "an occurrence of a repeating task or block");

    registry.add("recurring.get", Kind::query, get,
                 {"One repeating rule, or null when there is none of that id for the caller.",
                  {required("id", id(), "the rule")},
                  nullable(record("RecurringRule")),
                  {}});
    registry.add("recurring.list", Kind::query, list,
                 {"The caller's repeating rules of one kind.",
                  {required("kind", one_of({"block"}), "the kind: time blocks")},
                  schema::list(record("RecurringRule")),
                  {}});
    registry.add("recurring.create", Kind::mutation, create,
                 {"Makes a repeating time block in the caller's time zone and its occurrences ahead. Answers its id.",
                  with_repetition(block),
                  id(),
                  {}});
    registry.add("recurring.update", Kind::mutation, update,
                 {"Replaces a rule's fields; its open occurrences from today on are made again.",
                  with_repetition(changed),
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("recurring.remove", Kind::mutation, remove,
                 {"Removes a rule with its open occurrences from now on; done and carried ones stay as plain tasks.",
                  {required("id", id(), "the rule")},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("recurring.createFromTask", Kind::mutation, create_from_task,
                 {"Makes a scheduled task repeat: it becomes the rule's first occurrence. Answers the rule's id.",
                  with_repetition({required("taskId", id(), "the task")}),
                  id(),
                  {ErrorCode::not_found, ErrorCode::conflict}});
    registry.add("recurring.stopForTask", Kind::mutation, stop_for_task,
                 {"Ends a task's repetition at that occurrence: later open occurrences go, the rule stops there.",
                  {occurrence},
                  nothing(),
                  {ErrorCode::not_found, ErrorCode::conflict}});
    registry.add(
        "recurring.rescheduleInstance", Kind::mutation, reschedule_instance,
        {"Moves or resizes an occurrence: only it, it and those after it, or the whole series.",
         {occurrence, required("scheduledStart", instant(), "its new start"),
          required("durationMin", integer(1, kMaxTaskMinutes), "its new length in minutes (a block at most 1440)"),
          optional("allDay", boolean(), "for the whole day (not for a block; default false)"),
          required("scope", one_of({"single", "future", "all"}), "which occurrences change")},
         nothing(),
         {ErrorCode::not_found, ErrorCode::conflict}});
}

}  // namespace moradune::server::functions
