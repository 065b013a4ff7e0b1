#pragma once
// The recurring_rules table.

#include "records/recurring_rule.hpp"
#include "storage/database.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moradune::server::functions {

struct RuleRow {
    records::RecurringRule rule;
    std::string time_zone;                // the IANA zone the rule was made in; it is expanded there
    std::string horizon_date;             // occurrences exist for the dates before this one ("YYYY-MM-DD")
    std::set<std::string> skipped_dates;  // occurrences the user deleted; never made again
};

std::optional<RuleRow> find_rule(storage::Database& db, const std::string& user_id, const std::string& id);
// As find_rule, or a FunctionError "Recurring rule not found".
RuleRow require_rule(storage::Database& db, const std::string& user_id, const std::string& id);
// Time blocks when `kind` is "block", ordered by time of day.
std::vector<RuleRow> rules_of_kind(storage::Database& db, const std::string& user_id, const std::string& kind);
// Rules whose occurrences end before `date`.
std::vector<RuleRow> rules_with_horizon_before(storage::Database& db, const std::string& user_id,
                                               const std::string& date);

void insert_rule(storage::Database& db, const RuleRow& row);
void save_rule(storage::Database& db, const RuleRow& row);
void delete_rule(storage::Database& db, const std::string& user_id, const std::string& id);

}  // namespace moradune::server::functions
