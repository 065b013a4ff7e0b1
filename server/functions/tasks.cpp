// tasks.*: the task list and its windows, creating, scheduling, completing, carrying over
// and removing tasks, and the completed-task views.

#include "functions/category_rows.hpp"
#include "functions/modules.hpp"
#include "functions/occurrences.hpp"
#include "functions/rule_rows.hpp"
#include "functions/task_rows.hpp"
#include "functions/work_span_rows.hpp"
#include "records/completion_mark.hpp"
#include "recurrence/local_time.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace moradune::server::functions {
namespace {

// The list query, the patch's rows and its last_instant share this cut-off; if they differed, a
// patched list would not match a freshly read one.
constexpr std::int64_t kWorkingSetPastMs = 90 * recurrence::kDayMs;
constexpr const char* kNewCategoryColour = "#14b8a6";
// In SQL, NULL <> 'block' is NULL rather than true, so without the IS NULL test tasks that have no
// kind would drop out.
constexpr const char* kNotBlock = "(kind IS NULL OR kind <> 'block')";
constexpr const char* kInboxCondition =
    "scheduled_start IS NULL AND status = 'open' AND (kind IS NULL OR kind <> 'block')";
// False sorts before true, so tasks with a place come first, in that order, and those without one
// follow by age.
constexpr const char* kInboxOrder = "inbox_order IS NULL, inbox_order, created_at, id";
// Unscheduled tasks first, then by start. Written out because SQLite and PostgreSQL sort NULL
// at opposite ends.
constexpr const char* kListOrder = "scheduled_start IS NOT NULL, scheduled_start, created_at, id";

Json task_list(const std::vector<records::Task>& tasks) {
    Json list = Json::array();
    for (const records::Task& task : tasks) list.push_back(task);
    return list;
}

bool is_block(const records::Task& task) { return task.kind == "block"; }

// The [from, to) range of a windowed query.
std::pair<std::int64_t, std::int64_t> range_of(const Args& args) {
    const std::int64_t from = args.integer("from");
    const std::int64_t to = args.integer("to");
    // Equal bounds pass and give an empty range: from 100 to 100 holds no instant, since the end
    // is excluded.
    if (to < from) args.refuse("to", "inconsistent", "must not be before `from`");
    return {from, to};
}

// Turns an optional category argument into the id to store. No id means no category and leaves the
// categories table unread; an id goes through require_category for this user. Callers run this
// before they save, so a refused category leaves the task unchanged.
std::optional<std::string> category_of(CallContext& ctx, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    ctx.read("categories");
    return require_category(ctx.db, ctx.user(), *id).id;
}

// The last task of a carry-over chain; a chain that loops ends at its last new task.
TaskRow chain_end(CallContext& ctx, TaskRow row) {
    // Counting the first id as visited stops a loop in time: A to B to A answers B, and a task
    // that points at itself answers itself. A plain chain A to B to C answers C.
    std::set<std::string> visited{row.task.id};
    while (row.task.continuedToTaskId) {
        const std::string next_id = *row.task.continuedToTaskId;
        if (visited.count(next_id)) break;
        auto next = find_task(ctx.db, ctx.user(), next_id);
        // A link to a task that is not found ends the chain at the last row that was.
        if (!next) break;
        visited.insert(next_id);
        row = std::move(*next);
    }
    return row;
}

// The common last step of the handlers that edit a task: stamps updatedAt, saves the whole row and
// reports its id to the context. New tasks go through insert_task instead.
void save_changed(CallContext& ctx, TaskRow& row) {
    row.task.updatedAt = ctx.now_ms;
    save_task(ctx.db, ctx.user(), row);
    ctx.wrote_row("tasks", row.task.id);
}

// The working set: the inbox and everything scheduled from 90 days ago on.
constexpr const char* kListCondition = "(scheduled_start IS NULL AND status = 'open') OR scheduled_start >= ?2";

// Occurrences come into being as time passes; answers whether any did (then the list must be
// read whole).
bool list_extended(CallContext& ctx) {
    ctx.read("tasks");
    ctx.read("recurring_rules");
    if (!extend_horizons(ctx.db, ctx.user(), ctx.now_ms)) return false;
    ctx.wrote("tasks");
    ctx.wrote("recurring_rules");
    return true;
}

Json list(CallContext& ctx, const Json& args) {
    Args checked(args, {});
    // Runs before the query so that occurrences made now are in the answer. Its result is not
    // needed, as the whole list is read either way.
    list_extended(ctx);
    return task_list(list_tasks(ctx.db, ctx.user(), kListCondition, kListOrder,
                                [&](storage::Statement& s) { s.bind(2, ctx.now_ms - kWorkingSetPastMs); }));
}

// An absent field, a null one and one that is not an integer all give no value, so callers need a
// single test for an unscheduled task.
std::optional<std::int64_t> integer_field(const Json& record, const char* name) {
    const auto it = record.find(name);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// tasks.list kept up to date row by row; its order is kListOrder's.
std::shared_ptr<const ListPatch> list_patch() {
    // The callbacks restate parts of the list query: rows its condition, key its order,
    // last_instant its cut-off. A change to that query has to be made here too.
    auto patch = std::make_shared<ListPatch>();
    patch->table = "tasks";
    patch->rows = [](CallContext& ctx, const Json& args, const std::vector<std::string>& ids,
                     bool steady) -> std::optional<Json> {
        Args checked(args, {});
        if (steady) {
            // Horizons move only with the local day and with rules: both as the answer left them.
            ctx.read("tasks");
            ctx.read("recurring_rules");
        } else if (list_extended(ctx)) {
            // New occurrences can have ids outside the given ones, which a row-by-row answer would
            // miss.
            return std::nullopt;
        }
        // PostgreSQL rejects an empty IN (), so no ids means no query. The horizon step above has
        // still run.
        if (ids.empty()) return Json::array();
        // ?1 is the user id and ?2 the cut-off, so ids start at ?3: two of them give id IN (?3,
        // ?4). A task that has left the list, such as an inbox task now done, is absent from the
        // answer.
        std::string condition = "id IN (";
        for (std::size_t i = 0; i < ids.size(); ++i) condition += (i ? ", ?" : "?") + std::to_string(i + 3);
        condition += std::string(") AND (") + kListCondition + ")";
        return task_list(list_tasks(ctx.db, ctx.user(), condition, "", [&](storage::Statement& s) {
            s.bind(2, ctx.now_ms - kWorkingSetPastMs);
            for (std::size_t i = 0; i < ids.size(); ++i) s.bind(static_cast<int>(i + 3), ids[i]);
        }));
    };
    patch->key = [](const Json& record) {
        // Mirrors the leading terms of kListOrder: an unscheduled task created at 500 gets 0, 0,
        // 500, and one created at 100 that starts at 200 gets 1, 200, 100 and sorts after it.
        const auto start = integer_field(record, "scheduledStart");
        return ListKey{start ? 1 : 0, start.value_or(0), integer_field(record, "createdAt").value_or(0)};
    };
    // Occurrences are made as the local day moves on, and every zone's day starts on a quarter hour.
    patch->steady_until = [](std::int64_t now) {
        constexpr std::int64_t kQuarterHour = 15 * 60 * 1000;
        // Gives the next quarter hour strictly after now: 1,000,000 / 900,000 is 1, so the answer
        // is 1,800,000, and 900,000 itself gives 1,800,000 as well.
        return (now / kQuarterHour + 1) * kQuarterHour;
    };
    patch->last_instant = [](const Json& record) -> std::optional<std::int64_t> {
        const auto start = integer_field(record, "scheduledStart");
        if (!start) return std::nullopt;  // an open inbox task stays while it is unchanged
        // The list keeps a row while start >= now - kWorkingSetPastMs, that is, while now <= start
        // + kWorkingSetPastMs, so this is the last instant at which it still belongs.
        return *start + kWorkingSetPastMs;
    };
    return patch;
}

// Selects by start alone, so a task that began before the range and runs into it is left out, and
// so are unscheduled ones, whose NULL start fails the comparison. Unlike list, it does not extend
// horizons and shows just the occurrences already made.
Json window(CallContext& ctx, const Json& args) {
    Args checked(args, {"from", "to"});
    const auto [from, to] = range_of(checked);
    ctx.read("tasks");
    return task_list(list_tasks(ctx.db, ctx.user(), "scheduled_start >= ?2 AND scheduled_start < ?3", kListOrder,
                                [&](storage::Statement& s) { s.bind(2, from).bind(3, to); }));
}

Json get(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    ctx.read("tasks");
    const auto row = find_task(ctx.db, ctx.user(), id);
    return row ? Json(row->task) : Json(nullptr);
}

Json create(CallContext& ctx, const Json& args) {
    Args checked(args, {"title", "scheduledStart", "durationMin", "allDay", "categoryName"});
    const std::string& user = ctx.user();
    TaskRow row;
    records::Task& task = row.task;
    task.id = storage::new_id();
    task.title = checked.nonempty_text("title", limits::kTitle);
    task.status = "open";
    task.createdAt = ctx.now_ms;
    task.updatedAt = ctx.now_ms;
    const auto start = checked.optional_instant("scheduledStart");
    const auto duration = checked.optional_integer_in("durationMin", 1, kMaxTaskMinutes);
    const bool all_day = checked.optional_boolean("allDay").value_or(false);
    const auto category_name = checked.has("categoryName")
                                   ? std::optional(checked.nonempty_text("categoryName", limits::kName))
                                   : std::nullopt;
    // The default length is for scheduled tasks; for an all-day one set_schedule drops the length
    // again, given or default.
    set_schedule(row, start, start && !duration ? std::optional(kDefaultTaskMinutes) : duration, all_day);
    // Has to follow set_schedule, which clears the length of a task without a start: 45 minutes
    // and no start ends as 45 through this line.
    if (!start) task.durationMin = duration;  // a length typed at capture waits for the calendar

    // A category found by that name is reused; otherwise one is inserted before the task that
    // holds its id.
    if (category_name) {
        ctx.read("categories");
        if (auto existing = find_category_named(ctx.db, user, *category_name)) {
            task.categoryId = existing->id;
        } else {
            records::Category category;
            category.id = storage::new_id();
            category.name = *category_name;
            category.color = kNewCategoryColour;
            category.createdAt = ctx.now_ms;
            insert_category(ctx.db, user, category);
            ctx.wrote("categories");
            task.categoryId = category.id;
        }
    }
    insert_task(ctx.db, user, row);
    ctx.wrote_row("tasks", task.id);
    return task.id;
}

// The length is replaced, not merged: without durationMin a timed task is stored with none, where
// create fills in the default. Going to the inbox drops the length too.
Json set_schedule_of(CallContext& ctx, const Json& args) {
    Args checked(args, {"id", "scheduledStart", "durationMin", "allDay"});
    const std::string id = checked.string("id");
    const auto start = checked.optional_instant("scheduledStart");
    const auto duration = checked.optional_integer_in("durationMin", 1, kMaxTaskMinutes);
    const bool all_day = checked.optional_boolean("allDay").value_or(false);
    TaskRow row = require_task(ctx.db, ctx.user(), id);
    // kInboxCondition leaves blocks out, so a block without a start would have no place in the
    // inbox order.
    if (!start && is_block(row.task)) refuse_conflict("blockToInbox", "A time block cannot go to the inbox");
    // With no start and a status other than open, the task would meet neither half of
    // kListCondition and vanish from the list.
    if (!start && row.task.status == "carried") refuse_conflict("carriedToInbox", "A carried task stays at its time");
    set_schedule(row, start, duration, all_day);
    save_changed(ctx, row);
    return nullptr;
}

// Replaces title, notes and category together, so absent notes or an absent category clear what
// was stored. The schedule and moved_alone are untouched, so editing an occurrence here does not
// mark it as moved.
Json update(CallContext& ctx, const Json& args) {
    Args checked(args, {"id", "title", "notes", "categoryId"});
    const std::string id = checked.string("id");
    const std::string title = checked.nonempty_text("title", limits::kTitle);
    const auto notes = checked.optional_text("notes", limits::kNotes);
    const auto category_id = checked.optional_string("categoryId");
    TaskRow row = require_task(ctx.db, ctx.user(), id);
    row.task.title = title;
    row.task.notes = notes && !notes->empty() ? notes : std::nullopt;
    row.task.categoryId = category_of(ctx, category_id);
    save_changed(ctx, row);
    return nullptr;
}

// Leaves title and notes as they are, where update would clear notes that are not sent.
Json set_category(CallContext& ctx, const Json& args) {
    Args checked(args, {"id", "categoryId"});
    const std::string id = checked.string("id");
    const auto category_id = checked.optional_string("categoryId");
    TaskRow row = require_task(ctx.db, ctx.user(), id);
    row.task.categoryId = category_of(ctx, category_id);
    save_changed(ctx, row);
    return nullptr;
}

// Renumbers the whole inbox from 0: with a, b, c in the inbox and ids c, a the places become c 0,
// a 1, b 2. Lookups and refusals come before the first save, so a refused call has changed no
// task.
Json reorder_inbox(CallContext& ctx, const Json& args) {
    Args checked(args, {"ids", "move"});
    const std::string& user = ctx.user();
    const std::vector<std::string> ids = checked.string_list("ids");
    std::optional<std::string> move_id;
    std::optional<std::string> move_category;
    if (const auto move = checked.optional_object("move")) {
        Args moved(move->get(), {"id", "categoryId"}, "move.");
        move_id = moved.string("id");
        move_category = moved.optional_string("categoryId");
    }
    // The list a, b, a makes a set of 2 against 3 entries. Listed twice, a task would be given two
    // places and the later save would win.
    if (std::unordered_set<std::string>(ids.begin(), ids.end()).size() != ids.size())
        checked.refuse("ids", "inconsistent", "lists a task twice");

    std::vector<TaskRow> placed;
    for (const std::string& id : ids) placed.push_back(require_task(ctx.db, user, id));
    const std::unordered_set<std::string> named(ids.begin(), ids.end());
    // Inbox tasks the caller did not name, such as ones added since it read the list, follow in
    // their current order.
    for (TaskRow& row : select_tasks(ctx.db, user, kInboxCondition, kInboxOrder))
        if (!named.count(row.task.id)) placed.push_back(std::move(row));
    const auto is_moved = [&](const TaskRow& row) { return move_id && row.task.id == *move_id; };
    // A moved task outside the inbox takes the category but no place in the order.
    std::optional<TaskRow> moved_outside;
    // Searches placed, which holds the unnamed inbox tasks too, so the moved task need not be
    // among the ids.
    if (move_id && std::none_of(placed.begin(), placed.end(), is_moved))
        moved_outside = require_task(ctx.db, user, *move_id);
    // Resolved once, before any save. A move without a categoryId gives no value here, which
    // clears the moved task's category.
    const auto move_category_id = category_of(ctx, move_category);

    for (std::size_t position = 0; position < placed.size(); ++position) {
        TaskRow changed = placed[position];
        changed.task.inboxOrder = static_cast<double>(position);
        if (is_moved(changed)) changed.task.categoryId = move_category_id;
        // Comparing the copy with the original skips tasks whose place and category are already
        // right, so they keep their updatedAt and cause no write.
        if (!(changed.task == placed[position].task)) save_changed(ctx, changed);
    }
    if (moved_outside) {
        moved_outside->task.categoryId = move_category_id;
        save_changed(ctx, *moved_outside);
    }
    return nullptr;
}

Json mark_done(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    TaskRow row = require_task(ctx.db, ctx.user(), id);
    // Both branches move from row, so it must not be used after this line; the span call below
    // takes the id from the argument instead.
    TaskRow target = row.task.status == "carried" ? chain_end(ctx, std::move(row)) : std::move(row);
    // When a carried task's continuation cannot be found, the target is that task itself, and it
    // goes from carried to done.
    target.task.status = "done";
    target.task.completedAt = ctx.now_ms;
    save_changed(ctx, target);
    // The running span may belong to the named task or to the end of its chain, so both ids are
    // passed; without a chain they are the same.
    end_running_span_of(ctx, {id, target.task.id});
    return nullptr;
}

Json reopen(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    TaskRow row = require_task(ctx.db, ctx.user(), id);
    if (row.task.status == "carried") {
        TaskRow end = chain_end(ctx, row);
        // A carried task with nothing at the end of its chain has nothing to reopen.
        if (end.task.id == row.task.id) return nullptr;
        // Just the end of the chain is reopened: with A carried to B and B done, reopening A opens
        // B, and A stays carried.
        row = std::move(end);
    }
    row.task.status = "open";
    row.task.completedAt.reset();
    save_changed(ctx, row);
    return nullptr;
}

Json remove(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    const std::string& user = ctx.user();
    const TaskRow row = require_task(ctx.db, user, id);
    // The skip is recorded under occurrence_date, not the present start: an occurrence made for
    // the 5th and moved to the 7th skips the 5th, the date its rule would fill again.
    if (row.task.recurringTaskId && row.occurrence_date) {
        // A deleted occurrence stays deleted when its rule is regenerated.
        if (auto rule = find_rule(ctx.db, user, *row.task.recurringTaskId)) {
            rule->skipped_dates.insert(*row.occurrence_date);
            save_rule(ctx.db, *rule);
            ctx.wrote("recurring_rules");
        }
    }
    // Tasks whose links were cleared have changed as well, so each is reported along with the
    // removed one.
    for (const std::string& unlinked : delete_task(ctx.db, user, id, ctx.now_ms)) ctx.wrote_row("tasks", unlinked);
    ctx.wrote("work_spans");  // the task's spans went with it
    ctx.wrote_row("tasks", id);
    return nullptr;
}

// Links the two tasks both ways: chain_end follows the forward link, and delete_task clears either
// one when its target goes. The refusals come before any write.
Json create_continuation(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    const std::string& user = ctx.user();
    TaskRow carried = require_task(ctx.db, user, id);
    if (is_block(carried.task)) refuse_conflict("blockCarried", "A time block cannot be carried over");
    if (!carried.task.scheduledStart)
        refuse_conflict("unscheduledCarried", "Only a scheduled task can be carried over");
    if (carried.task.status != "open") refuse_conflict("notOpenCarried", "Only an open task can be carried over");
    // An open status does not rule out a link, as mark_done and reopen leave continuedToTaskId in
    // place. A second continuation would overwrite the link to the first.
    if (carried.task.continuedToTaskId) refuse_conflict("alreadyContinued", "This task already has a continuation");

    // Fields not set below stay empty: without a start the continuation lands in the inbox, notes
    // are not copied, and without a rule link it is no occurrence even if the carried task was
    // one.
    TaskRow continuation;
    records::Task& task = continuation.task;
    task.id = storage::new_id();
    task.title = carried.task.title;
    task.status = "open";
    task.categoryId = carried.task.categoryId;
    task.durationMin = carried.task.durationMin;
    task.continuedFromTaskId = carried.task.id;
    task.createdAt = ctx.now_ms;
    task.updatedAt = ctx.now_ms;
    insert_task(ctx.db, user, continuation);
    ctx.wrote_row("tasks", task.id);

    carried.task.status = "carried";
    carried.task.continuedToTaskId = task.id;
    save_changed(ctx, carried);
    end_running_span_of(ctx, {carried.task.id});  // its continuation gets spans of its own
    return task.id;
}

// The range test also drops rows whose completed_at is NULL, so every task returned has a
// completion time; done_summary dereferences it on that ground.
std::vector<records::Task> completed_in(CallContext& ctx, const Args& args) {
    const auto [from, to] = range_of(args);
    ctx.read("tasks");
    return list_tasks(ctx.db, ctx.user(),
                      std::string("status = 'done' AND completed_at >= ?2 AND completed_at < ?3 AND ") + kNotBlock,
                      "completed_at DESC, id", [&](storage::Statement& s) { s.bind(2, from).bind(3, to); });
}

Json done_summary(CallContext& ctx, const Json& args) {
    Args checked(args, {"from", "to"});
    Json marks = Json::array();
    for (const records::Task& task : completed_in(ctx, checked))
        marks.push_back(records::CompletionMark{*task.completedAt, task.categoryId});
    return marks;
}

Json done_range(CallContext& ctx, const Json& args) {
    Args checked(args, {"from", "to"});
    return task_list(completed_in(ctx, checked));
}

Json done_earliest(CallContext& ctx, const Json& args) {
    Args checked(args, {});
    const std::string& user = ctx.user();
    ctx.read("tasks");
    storage::Statement query(ctx.db, std::string("SELECT MIN(completed_at) FROM tasks WHERE user_id = ?1 AND "
                                                 "status = 'done' AND ") +
                                         kNotBlock);
    query.bind(1, user);
    // MIN over no rows still yields one row, holding NULL, so the null test is what catches a user
    // with no completed task.
    if (!query.step() || query.column_is_null(0)) return nullptr;
    return query.column_int64(0);
}

}  // namespace

// The argument docs repeat the names that each handler passes to Args, so an argument added or
// renamed must change in both places.
void register_task_functions(Registry& registry) {
    // Not schema::list, which would hide the module's handler of that name.
    using schema::boolean, schema::colour, schema::id, schema::instant, schema::integer, schema::nonempty_text,
        schema::nothing, schema::nullable, schema::object, schema::one_of, schema::record, schema::text,
        schema::time_of_day;
    const auto task_id = [](const char* meaning) { return required("id", id(), meaning); };
    const std::vector<ArgumentDoc> range{
        required("from", integer(), "start of the range, epoch ms, included"),
        required("to", integer(), "end of the range, epoch ms, excluded; not before `from`")};
    // Takes its list by value and appends the three shared arguments, so create and setSchedule
    // each get a list of their own.
    const auto schedule = [](std::vector<ArgumentDoc> arguments) {
        arguments.push_back(optional("scheduledStart", instant(), "when it starts; absent: in the inbox"));
        arguments.push_back(optional("durationMin", integer(1, kMaxTaskMinutes),
                                     "length in minutes; a timed task without one lasts 15"));
        arguments.push_back(optional("allDay", boolean(), "a task for the whole day (default false)"));
        return arguments;
    };
    // This longer form also carries the patch and a check for horizons that are behind. The check
    // tests user_id before dereferencing it, so a call without a user gives false.
    registry.add({"tasks.list",
                  Kind::query,
                  true,
                  list,
                  {"The working set: the open inbox and every task from a week ago on, in calendar order. "
                   "Brings repeating occurrences up to date as time passes.",
                   {},
                   schema::list(record("Task")),
                   {}},
                  list_patch(),
                  [](CallContext& ctx) { return ctx.user_id && horizons_behind(ctx.db, *ctx.user_id, ctx.now_ms); }});
    registry.add("tasks.window", Kind::query, window,
                 {"The tasks scheduled in a range, in calendar order.", range, schema::list(record("Task")), {}});
    registry.add("tasks.get", Kind::query, get,
                 {"One task, or null when there is none of that id for the caller.",
                  {task_id("the task")},
                  nullable(record("Task")),
                  {}});
    registry.add("tasks.create", Kind::mutation, create,
                 {"Captures a task; its category is found by name or made. Answers the new task's id.",
                  schedule({required("title", nonempty_text(limits::kTitle), "the task's title"),
                            optional("categoryName", nonempty_text(limits::kName),
                                     "the category, by name; made when there is none of that name")}),
                  id(),
                  {}});
    // The conflicts are the two refused returns to the inbox, of a time block and of a carried
    // task.
    registry.add("tasks.setSchedule", Kind::mutation, set_schedule_of,
                 {"Schedules a task, or sends it back to the inbox when `scheduledStart` is absent.",
                  schedule({task_id("the task")}),
                  nothing(),
                  {ErrorCode::not_found, ErrorCode::conflict}});
    registry.add("tasks.update", Kind::mutation, update,
                 {"Changes a task's title, notes and category.",
                  {task_id("the task"), required("title", nonempty_text(limits::kTitle), "the new title"),
                   optional("notes", text(limits::kNotes), "the notes; absent: none"),
                   optional("categoryId", id(), "the category; absent: none")},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("tasks.setCategory", Kind::mutation, set_category,
                 {"Puts a task in a category, or in none.",
                  {task_id("the task"), optional("categoryId", id(), "the category; absent: none")},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("tasks.reorderInbox", Kind::mutation, reorder_inbox,
                 {"Orders the inbox: the named tasks first, in this order, then the rest as they were; "
                  "optionally moves one task to another category on the way.",
                  {required("ids", schema::list(id()), "inbox tasks in their new order, each once"),
                   optional("move",
                            object({required("id", id(), "the task moved"),
                                    optional("categoryId", id(), "its new category; absent: none")}),
                            "a task that changes category with the move")},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add(
        "tasks.markDone", Kind::mutation, mark_done,
        {"Marks a task done; for a carried task, the last task of its carry-over chain. Ends the task's running "
         "work span.",
         {task_id("the task")},
         nothing(),
         {ErrorCode::not_found}});
    registry.add("tasks.reopen", Kind::mutation, reopen,
                 {"Opens a done task again; for a carried task, the last task of its chain.",
                  {task_id("the task")},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("tasks.remove", Kind::mutation, remove,
                 {"Removes a task; a removed occurrence of a repeating task stays removed.",
                  {task_id("the task")},
                  nothing(),
                  {ErrorCode::not_found}});
    // The conflicts are a time block, a task without a start, one that is not open, and one
    // already continued.
    registry.add("tasks.createContinuation", Kind::mutation, create_continuation,
                 {"Carries an open scheduled task over: it stays at its time as carried, and an unscheduled "
                  "continuation takes its title, category and length. Answers the continuation's id.",
                  {task_id("the task carried over")},
                  id(),
                  {ErrorCode::not_found, ErrorCode::conflict}});
    registry.add("tasks.doneSummary", Kind::query, done_summary,
                 {"When each task completed in a range was done, with its category: the activity graph's marks.",
                  range,
                  schema::list(record("CompletionMark")),
                  {}});
    registry.add("tasks.doneEarliest", Kind::query, done_earliest,
                 {"When the caller's first completed task was done (epoch ms), or null before any.",
                  {},
                  nullable(integer()),
                  {}});
    registry.add("tasks.doneRange", Kind::query, done_range,
                 {"The tasks completed in a range, the latest first.", range, schema::list(record("Task")), {}});
}

}  // namespace moradune::server::functions
