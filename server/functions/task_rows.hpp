#pragma once
// The tasks table: one row per task or occurrence, read and written whole.

#include "records/task.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::functions {

struct TaskRow {
    records::Task task;
    // For an occurrence: the date ("YYYY-MM-DD", in the rule's zone) its rule gave it; it keeps
    // this key when moved, so the rule recognises it when regenerated.
    std::optional<std::string> occurrence_date;
    // Moved by itself: regeneration keeps its time.
    bool moved_alone = false;
};

// Puts the task at `start` (all-day, or timed with the given length), or back in the inbox
// without one. An occurrence moved this way is moved alone: its rule no longer sets its time.
void set_schedule(TaskRow& row, std::optional<std::int64_t> start, std::optional<std::int64_t> duration_min,
                  bool all_day);

// Every lookup is by the owner as well, so another user's id is simply not found.
std::optional<TaskRow> find_task(storage::Database& db, const std::string& user_id, const std::string& id);
// As find_task, or a FunctionError "Task not found".
TaskRow require_task(storage::Database& db, const std::string& user_id, const std::string& id);

// The user's tasks matching `condition`, a fixed SQL expression over the tasks columns whose
// values start at parameter ?2 (?1 is the user id) and are bound by `bind`; then `order`.
std::vector<TaskRow> select_tasks(storage::Database& db, const std::string& user_id, std::string_view condition,
                                  std::string_view order = "",
                                  const std::function<void(storage::Statement&)>& bind = {});

// As select_tasks, for answering lists: the tasks without their notes.
std::vector<records::Task> list_tasks(storage::Database& db, const std::string& user_id, std::string_view condition,
                                      std::string_view order = "",
                                      const std::function<void(storage::Statement&)>& bind = {});

// Both go to the server with the transaction's next statement or its commit where the storage
// can (Statement::execute_later).
void insert_task(storage::Database& db, const std::string& user_id, const TaskRow& row);
void save_task(storage::Database& db, const std::string& user_id, const TaskRow& row);
// Deletes a task and the links to it: a task it continued returns from "carried" to "open",
// and its continuation no longer points back. Answers the ids of the tasks so unlinked.
std::vector<std::string> delete_task(storage::Database& db, const std::string& user_id, const std::string& id,
                                     std::int64_t now);

}  // namespace moradune::server::functions
