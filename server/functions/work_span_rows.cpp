/*
 * Reads and writes the rows of `work_spans`, with every statement limited to one user. Reads go
 * through `select_spans`, which adds a caller's condition to a fixed SELECT and turns each row
 * into a record. The writers for a whole span only run their statement, while
 * `end_running_span_of` also reports the rows it changed to the call context.
 */
#include "functions/work_span_rows.hpp"

#include "functions/sql_values.hpp"

namespace moradune::server::functions {
namespace {

// `read_row` picks these columns by position, so both must change together.
constexpr const char* kSelect =
    "SELECT id, task_id, started_at, ended_at, created_at, updated_at FROM work_spans WHERE user_id = ?1";

records::WorkSpan read_row(const storage::Statement& row) {
    records::WorkSpan span;
    span.id = row.column_text(0);
    span.taskId = row.column_text(1);
    span.startedAt = row.column_int64(2);
    // Null while the span runs, so it is not read with plain `column_int64`.
    span.endedAt = sql::integer(row, 3);
    span.createdAt = row.column_int64(4);
    span.updatedAt = row.column_int64(5);
    return span;
}

}  // namespace

std::vector<records::WorkSpan> select_spans(storage::Database& db, const std::string& user_id,
                                            std::string_view condition, std::string_view order,
                                            const std::function<void(storage::Statement&)>& bind) {
    // The parentheses keep an OR inside the user filter: without them, `ended_at IS NULL OR
    // started_at >= ?2` would also match other users' rows. `condition` and `order` become SQL
    // text, so values belong in `bind`.
    std::string sql = std::string(kSelect) + " AND (" + std::string(condition) + ")";
    if (!order.empty()) sql += " ORDER BY " + std::string(order);
    storage::Statement query(db, sql);
    query.bind(1, user_id);
    if (bind) bind(query);
    std::vector<records::WorkSpan> spans;
    while (query.step()) spans.push_back(read_row(query));
    return spans;
}

std::optional<records::WorkSpan> running_span(storage::Database& db, const std::string& user_id) {
    // No order is given, so taking the first row relies on a user having at most one running span.
    auto spans = select_spans(db, user_id, "ended_at IS NULL");
    if (spans.empty()) return std::nullopt;
    return std::move(spans.front());
}

records::WorkSpan require_span(storage::Database& db, const std::string& user_id, const std::string& id) {
    auto spans = select_spans(db, user_id, "id = ?2", "", [&](storage::Statement& s) { s.bind(2, id); });
    // This must not return, because `front()` needs a non-empty vector.
    if (spans.empty()) refuse_not_found("workSpan", "Work span not found");
    return std::move(spans.front());
}

void insert_span(storage::Database& db, const std::string& user_id, const records::WorkSpan& span) {
    storage::Statement insert(
        db,
        "INSERT INTO work_spans (id, user_id, task_id, started_at, ended_at, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, span.id).bind(2, user_id).bind(3, span.taskId).bind(4, span.startedAt);
    sql::bind(insert, 5, span.endedAt);
    insert.bind(6, span.createdAt).bind(7, span.updatedAt);
    insert.step();
}

// Writes only the times and `updated_at`; a changed `taskId` or `createdAt` in `span` is not
// stored. An id that matches no row raises no error here, so callers look the span up first.
void save_span(storage::Database& db, const std::string& user_id, const records::WorkSpan& span) {
    storage::Statement update(db,
                              "UPDATE work_spans SET started_at = ?3, ended_at = ?4, updated_at = ?5 "
                              "WHERE id = ?1 AND user_id = ?2");
    update.bind(1, span.id).bind(2, user_id).bind(3, span.startedAt);
    sql::bind(update, 4, span.endedAt);
    update.bind(5, span.updatedAt);
    update.step();
}

void delete_span(storage::Database& db, const std::string& user_id, const std::string& id) {
    storage::Statement remove(db, "DELETE FROM work_spans WHERE id = ?1 AND user_id = ?2");
    remove.bind(1, id).bind(2, user_id);
    remove.step();
}

void end_running_span_of(CallContext& ctx, std::initializer_list<std::string> task_ids) {
    const std::string& user = ctx.user();
    for (const std::string& task_id : task_ids) {
        // A clock set back since the start ends the span where it began.
        storage::Statement end(
            ctx.db,
            "UPDATE work_spans SET ended_at = CASE WHEN started_at > ?3 THEN started_at ELSE ?3 END, "
            "updated_at = ?3 WHERE user_id = ?1 AND task_id = ?2 AND ended_at IS NULL RETURNING id");
        // With a start of 5000 and a clock at 4000, `ended_at` becomes 5000 and `updated_at` 4000.
        // A task with no running span returns no rows, so nothing is reported.
        end.bind(1, user).bind(2, task_id).bind(3, ctx.now_ms);
        while (end.step()) ctx.wrote_row("work_spans", end.column_text(0));
    }
}

}  // namespace moradune::server::functions
