/*
 * Maps rows of the tasks table to TaskRow and back, with every statement limited to one user.
 * Reads go through the select template, which builds the query, binds the user id and lets the
 * caller bind the rest; single lookups are built on select_tasks, while list_tasks swaps in a
 * column list without notes. Both writes share bind_fields, so column positions, parameter numbers
 * and SQL texts must change together.
 */
#include "functions/task_rows.hpp"

#include "functions/registry.hpp"
#include "functions/sql_values.hpp"

namespace moradune::server::functions {
namespace {

// The order is a contract with read_row, which reads by position from 0, and with bind_fields,
// where the parameter is the position plus 2: notes is column 9 and parameter 11.
constexpr std::string_view kColumns =
    "id, title, status, kind, scheduled_start, duration_min, all_day, category_id, inbox_order, notes, "
    "created_at, updated_at, completed_at, continued_from_task_id, continued_to_task_id, recurring_task_id, "
    "color, deleted_at, occurrence_date, moved_alone";
// The same positions for lists, which carry no notes: a list row is never saved back.
constexpr std::string_view kListColumns =
    "id, title, status, kind, scheduled_start, duration_min, all_day, category_id, inbox_order, NULL, "
    "created_at, updated_at, completed_at, continued_from_task_id, continued_to_task_id, recurring_task_id, "
    "color, deleted_at, NULL, 0";

// Serves both column lists. With kListColumns, notes and occurrence_date come back empty and
// moved_alone false, whatever the table holds.
TaskRow read_row(const storage::Statement& row) {
    TaskRow read;
    records::Task& task = read.task;
    task.id = row.column_text(0);
    task.title = row.column_text(1);
    task.status = row.column_text(2);
    task.kind = sql::text(row, 3);
    task.scheduledStart = sql::integer(row, 4);
    task.durationMin = sql::integer(row, 5);
    task.allDay = sql::flag(row, 6);
    task.categoryId = sql::text(row, 7);
    task.inboxOrder = sql::real(row, 8);
    task.notes = sql::text(row, 9);
    task.createdAt = row.column_int64(10);
    task.updatedAt = row.column_int64(11);
    task.completedAt = sql::integer(row, 12);
    task.continuedFromTaskId = sql::text(row, 13);
    task.continuedToTaskId = sql::text(row, 14);
    task.recurringTaskId = sql::text(row, 15);
    task.color = sql::text(row, 16);
    task.deletedAt = sql::integer(row, 17);
    read.occurrence_date = sql::text(row, 18);
    read.moved_alone = row.column_int64(19) != 0;
    return read;
}

// Binds every column but id and user_id, from parameter 3 on.
void bind_fields(storage::Statement& statement, const TaskRow& row) {
    const records::Task& task = row.task;
    statement.bind(3, task.title).bind(4, task.status);
    sql::bind(statement, 5, task.kind);
    sql::bind(statement, 6, task.scheduledStart);
    sql::bind(statement, 7, task.durationMin);
    sql::bind(statement, 8, task.allDay);
    sql::bind(statement, 9, task.categoryId);
    sql::bind(statement, 10, task.inboxOrder);
    sql::bind(statement, 11, task.notes);
    statement.bind(12, task.createdAt).bind(13, task.updatedAt);
    sql::bind(statement, 14, task.completedAt);
    sql::bind(statement, 15, task.continuedFromTaskId);
    sql::bind(statement, 16, task.continuedToTaskId);
    sql::bind(statement, 17, task.recurringTaskId);
    sql::bind(statement, 18, task.color);
    sql::bind(statement, 19, task.deletedAt);
    sql::bind(statement, 20, row.occurrence_date);
    // Stored as 0 or 1, unlike the optional flag all_day, which is NULL when not true.
    statement.bind(21, std::int64_t{row.moved_alone ? 1 : 0});
}

// The reader must match the column list by position. Condition and order are spliced into the text
// unchanged, so values belong in parameters set by bind.
template <class Row, class Read>
std::vector<Row> select(storage::Database& db, std::string_view columns, const std::string& user_id,
                        std::string_view condition, std::string_view order,
                        const std::function<void(storage::Statement&)>& bind, Read read) {
    std::string text = "SELECT " + std::string(columns) + " FROM tasks WHERE user_id = ?1";
    // The parentheses keep an OR in the condition from escaping the user test; without them,
    // user_id = ?1 AND a OR b would match other users' rows where b holds.
    if (!condition.empty()) text += " AND (" + std::string(condition) + ")";
    if (!order.empty()) text += " ORDER BY " + std::string(order);
    storage::Statement query(db, text);
    query.bind(1, user_id);
    if (bind) bind(query);
    std::vector<Row> rows;
    while (query.step()) rows.push_back(read(query));
    return rows;
}

}  // namespace

void set_schedule(TaskRow& row, std::optional<std::int64_t> start, std::optional<std::int64_t> duration_min,
                  bool all_day) {
    records::Task& task = row.task;
    task.scheduledStart = start;
    // The presence of a start decides, so an instant of 0 still counts as scheduled. An all-day
    // task keeps no length: a start with 30 minutes and all_day true stores no durationMin.
    task.allDay = start && all_day ? std::optional<bool>(true) : std::nullopt;
    task.durationMin = start && !all_day ? duration_min : std::nullopt;
    if (task.recurringTaskId) row.moved_alone = true;
}

std::vector<TaskRow> select_tasks(storage::Database& db, const std::string& user_id, std::string_view condition,
                                  std::string_view order, const std::function<void(storage::Statement&)>& bind) {
    return select<TaskRow>(db, kColumns, user_id, condition, order, bind, read_row);
}

std::vector<records::Task> list_tasks(storage::Database& db, const std::string& user_id, std::string_view condition,
                                      std::string_view order, const std::function<void(storage::Statement&)>& bind) {
    return select<records::Task>(db, kListColumns, user_id, condition, order, bind,
                                 [](const storage::Statement& row) { return read_row(row).task; });
}

std::optional<TaskRow> find_task(storage::Database& db, const std::string& user_id, const std::string& id) {
    auto rows = select_tasks(db, user_id, "id = ?2", "", [&](storage::Statement& s) { s.bind(2, id); });
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

TaskRow require_task(storage::Database& db, const std::string& user_id, const std::string& id) {
    auto row = find_task(db, user_id, id);
    // The next line dereferences the row, so this call must not return.
    if (!row) refuse_not_found("task", "Task not found");
    return std::move(*row);
}

// Parameters 1 and 2 are set here and bind_fields fills 3 to 21, so the VALUES list has to keep
// its numbering.
void insert_task(storage::Database& db, const std::string& user_id, const TaskRow& row) {
    storage::Statement insert(db,
                              "INSERT INTO tasks (id, user_id, title, status, kind, scheduled_start, duration_min, "
                              "all_day, category_id, inbox_order, notes, created_at, updated_at, completed_at, "
                              "continued_from_task_id, continued_to_task_id, recurring_task_id, color, deleted_at, "
                              "occurrence_date, moved_alone) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                              "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)");
    insert.bind(1, row.task.id).bind(2, user_id);
    bind_fields(insert, row);
    insert.execute_later();
}

// Overwrites every column but the ids with what the row holds, so pass a row read through
// select_tasks or find_task and then changed; a partly filled one would clear notes or links.
void save_task(storage::Database& db, const std::string& user_id, const TaskRow& row) {
    storage::Statement update(db,
                              "UPDATE tasks SET title = ?3, status = ?4, kind = ?5, scheduled_start = ?6, "
                              "duration_min = ?7, all_day = ?8, category_id = ?9, inbox_order = ?10, notes = ?11, "
                              "created_at = ?12, updated_at = ?13, completed_at = ?14, continued_from_task_id = ?15, "
                              "continued_to_task_id = ?16, recurring_task_id = ?17, color = ?18, deleted_at = ?19, "
                              "occurrence_date = ?20, moved_alone = ?21 WHERE id = ?1 AND user_id = ?2");
    update.bind(1, row.task.id).bind(2, user_id);
    bind_fields(update, row);
    update.execute_later();
}

// With A carried to B and B carried to C, deleting B sets A back to open without a forward link,
// clears C's back link, and answers A and C. A predecessor with another status, such as done,
// loses the link but keeps its status.
std::vector<std::string> delete_task(storage::Database& db, const std::string& user_id, const std::string& id,
                                     std::int64_t now) {
    std::vector<std::string> unlinked;
    const auto run = [&](storage::Statement& statement) {
        while (statement.step()) unlinked.push_back(statement.column_text(0));
    };
    storage::Statement uncarry(db,
                               "UPDATE tasks SET continued_to_task_id = NULL, updated_at = ?3, "
                               "status = CASE status WHEN 'carried' THEN 'open' ELSE status END "
                               "WHERE user_id = ?1 AND continued_to_task_id = ?2 RETURNING id");
    uncarry.bind(1, user_id).bind(2, id).bind(3, now);
    run(uncarry);
    storage::Statement unlink(db,
                              "UPDATE tasks SET continued_from_task_id = NULL, updated_at = ?3 "
                              "WHERE user_id = ?1 AND continued_from_task_id = ?2 RETURNING id");
    unlink.bind(1, user_id).bind(2, id).bind(3, now);
    run(unlink);
    // Here ?1 is the task and ?2 the user, the reverse of the two updates above.
    storage::Statement remove(db, "DELETE FROM tasks WHERE id = ?1 AND user_id = ?2");
    remove.bind(1, id).bind(2, user_id);
    remove.step();
    return unlinked;
}

}  // namespace moradune::server::functions
