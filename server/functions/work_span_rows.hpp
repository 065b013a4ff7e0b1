#pragma once
// The work_spans table, and ending the running span, which task changes do too.

#include "functions/registry.hpp"
#include "records/work_span.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::functions {

// The user's spans matching `condition`, whose values start at ?2 (?1 is the user id).
std::vector<records::WorkSpan> select_spans(storage::Database& db, const std::string& user_id,
                                            std::string_view condition, std::string_view order = "",
                                            const std::function<void(storage::Statement&)>& bind = {});
std::optional<records::WorkSpan> running_span(storage::Database& db, const std::string& user_id);
// The user's span, or a FunctionError not_found "workSpan".
records::WorkSpan require_span(storage::Database& db, const std::string& user_id, const std::string& id);
void insert_span(storage::Database& db, const std::string& user_id, const records::WorkSpan& span);
void save_span(storage::Database& db, const std::string& user_id, const records::WorkSpan& span);
void delete_span(storage::Database& db, const std::string& user_id, const std::string& id);

// Ends the caller's running span at the call's time when it belongs to one of `task_ids`.
void end_running_span_of(CallContext& ctx, std::initializer_list<std::string> task_ids);

}  // namespace moradune::server::functions
