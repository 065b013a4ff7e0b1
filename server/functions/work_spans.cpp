// workSpans.*: the time really spent on tasks, started and stopped by the service's clock and
// corrected by hand afterwards. A user has at most one running span.

#include "functions/modules.hpp"
#include "functions/sql_values.hpp"
#include "functions/task_rows.hpp"
#include "functions/work_span_rows.hpp"
#include "recurrence/local_time.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"

namespace moradune::server::functions {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kWorkingSetPastMs = 90 * recurrence::kDayMs;
constexpr std::int64_t kMaxSpanMs = kMaxTaskMinutes * kMinuteMs;
constexpr const char* kOrder = "started_at, id";

Json span_list(const std::vector<records::WorkSpan>& spans) {
    Json list = Json::array();
    for (const records::WorkSpan& span : spans) list.push_back(span);
    return list;
}

// The working set: everything started in the last 90 days, and the running span.
Json list(CallContext& ctx, const Json& args) {
    Args checked(args, {});
    ctx.read("work_spans");
    return span_list(select_spans(ctx.db, ctx.user(), "ended_at IS NULL OR started_at >= ?2", kOrder,
                                  [&](storage::Statement& s) { s.bind(2, ctx.now_ms - kWorkingSetPastMs); }));
}

// Spans that reach into [from, to), a running one up to now.
Json window(CallContext& ctx, const Json& args) {
    Args checked(args, {"from", "to"});
    const std::int64_t from = checked.integer("from");
    const std::int64_t to = checked.integer("to");
    if (to < from) checked.refuse("to", "inconsistent", "must not be before `from`");
    ctx.read("work_spans");
    return span_list(select_spans(ctx.db, ctx.user(), "started_at < ?3 AND COALESCE(ended_at, ?4) > ?2", kOrder,
                                  [&](storage::Statement& s) { s.bind(2, from).bind(3, to).bind(4, ctx.now_ms); }));
}

Json of_task(CallContext& ctx, const Json& args) {
    Args checked(args, {"taskId"});
    const std::string task_id = checked.string("taskId");
    ctx.read("tasks");
    ctx.read("work_spans");
    require_task(ctx.db, ctx.user(), task_id);
    return span_list(
        select_spans(ctx.db, ctx.user(), "task_id = ?2", kOrder, [&](storage::Statement& s) { s.bind(2, task_id); }));
}

Json running(CallContext& ctx, const Json& args) {
    Args checked(args, {});
    ctx.read("work_spans");
    const auto span = running_span(ctx.db, ctx.user());
    return span ? Json(*span) : Json(nullptr);
}

// Starting a task ends whatever else runs. A task waiting in the inbox, or planned for the whole
// day, is planned at the minute it starts, for its length; one planned at a time stays there.
Json start(CallContext& ctx, const Json& args) {
    Args checked(args, {"taskId"});
    const std::string task_id = checked.string("taskId");
    const std::string& user = ctx.user();
    TaskRow row = require_task(ctx.db, user, task_id);
    if (row.task.kind == "block") refuse_conflict("blockStarted", "A time block is not worked on");
    if (row.task.status != "open") refuse_conflict("notOpenStarted", "Only an open task can be started");
    if (auto current = running_span(ctx.db, user)) {
        if (current->taskId == task_id) return current->id;
        end_running_span_of(ctx, {current->taskId});
    }
    if (!row.task.scheduledStart || row.task.allDay) {
        const std::int64_t minute = ctx.now_ms / kMinuteMs * kMinuteMs;
        set_schedule(row, minute, row.task.durationMin.value_or(kDefaultTaskMinutes), false);
        row.task.updatedAt = ctx.now_ms;
        save_task(ctx.db, user, row);
        ctx.wrote_row("tasks", row.task.id);
    }
    records::WorkSpan span;
    span.id = storage::new_id();
    span.taskId = task_id;
    span.startedAt = ctx.now_ms;
    span.createdAt = ctx.now_ms;
    span.updatedAt = ctx.now_ms;
    insert_span(ctx.db, user, span);
    ctx.wrote_row("work_spans", span.id);
    return span.id;
}

// Ends the running span; with `taskId`, only when it is that task's (a stop pressed for a task
// that another device has replaced meanwhile stops nothing). Answers the span ended, or null.
Json stop(CallContext& ctx, const Json& args) {
    Args checked(args, {"taskId"});
    const auto task_id = checked.optional_string("taskId");
    if (task_id) require_task(ctx.db, ctx.user(), *task_id);
    const auto current = running_span(ctx.db, ctx.user());
    if (!current || (task_id && current->taskId != *task_id)) return nullptr;
    end_running_span_of(ctx, {current->taskId});
    return current->id;
}

// A span corrected by hand. A running span may stay running (no `endedAt`) but cannot start in
// the future; an ended one keeps an end.
Json update(CallContext& ctx, const Json& args) {
    Args checked(args, {"id", "startedAt", "endedAt"});
    const std::string id = checked.string("id");
    const std::int64_t started = checked.instant("startedAt");
    const auto ended = checked.optional_instant("endedAt");
    records::WorkSpan span = require_span(ctx.db, ctx.user(), id);
    if (ended && *ended < started) checked.refuse("endedAt", "inconsistent", "must not be before `startedAt`");
    if (ended && *ended - started > kMaxSpanMs)
        checked.refuse("endedAt", "inconsistent", "a span lasts at most a week");
    if (!ended && span.endedAt) checked.refuse("endedAt", "required", "an ended span keeps an end");
    if (!ended && started > ctx.now_ms)
        checked.refuse("startedAt", "inconsistent", "a running span cannot start later than now");
    span.startedAt = started;
    span.endedAt = ended;
    span.updatedAt = ctx.now_ms;
    save_span(ctx.db, ctx.user(), span);
    ctx.wrote_row("work_spans", span.id);
    return nullptr;
}

Json remove(CallContext& ctx, const Json& args) {
    Args checked(args, {"id"});
    const std::string id = checked.string("id");
    require_span(ctx.db, ctx.user(), id);
    delete_span(ctx.db, ctx.user(), id);
    ctx.wrote_row("work_spans", id);
    return nullptr;
}

}  // namespace

void register_work_span_functions(Registry& registry) {
    // Not schema::list, which would hide the module's handler of that name.
    using schema::id, schema::instant, schema::integer, schema::nothing, schema::nullable, schema::record;
    const auto spans = schema::list(record("WorkSpan"));
    registry.add("workSpans.list", Kind::query, list,
                 {"The caller's spans started in the last 90 days, and the running span, by start.", {}, spans, {}});
    registry.add("workSpans.window", Kind::query, window,
                 {"The spans that reach into a range, a running span up to now, by start.",
                  {required("from", integer(), "start of the range, epoch ms, included"),
                   required("to", integer(), "end of the range, epoch ms, excluded; not before `from`")},
                  spans,
                  {}});
    registry.add("workSpans.ofTask", Kind::query, of_task,
                 {"A task's spans, by start.", {required("taskId", id(), "the task")}, spans, {ErrorCode::not_found}});
    registry.add("workSpans.running", Kind::query, running,
                 {"The caller's running span, or null.", {}, nullable(record("WorkSpan")), {}});
    registry.add("workSpans.start", Kind::mutation, start,
                 {"Starts work on an open task at the server's time, ending any other running span; a task in the "
                  "inbox or all-day is planned at this minute for its length. Answers the running span's id (the "
                  "same one when the task already runs).",
                  {required("taskId", id(), "the task")},
                  id(),
                  {ErrorCode::not_found, ErrorCode::conflict}});
    registry.add("workSpans.stop", Kind::mutation, stop,
                 {"Ends the running span at the server's time. Answers its id, or null when nothing (or another "
                  "task than `taskId`) runs.",
                  {optional("taskId", id(), "stop only when this task runs")},
                  nullable(id()),
                  {ErrorCode::not_found}});
    registry.add("workSpans.update", Kind::mutation, update,
                 {"Corrects a span's times. A running span may stay running; an ended one keeps an end.",
                  {required("id", id(), "the span"), required("startedAt", instant(), "when the work began"),
                   optional("endedAt", instant(),
                            "when it ended: not before `startedAt`, at most a week later; absent: still running")},
                  nothing(),
                  {ErrorCode::not_found}});
    registry.add("workSpans.remove", Kind::mutation, remove,
                 {"Removes a span.", {required("id", id(), "the span")}, nothing(), {ErrorCode::not_found}});
}

}  // namespace moradune::server::functions
