/*
 * Maps rows of the recurring_rules table to RuleRow values and back. Reads start from one shared
 * SELECT and pass through read_row; inserts and updates share bind_fields for their common
 * columns. Each statement is restricted to, or written with, a user id, so a rule is reached only
 * together with its owner. The functions take a Database and not a CallContext, so they note no
 * table as read or written; that is left to the caller.
 */
#include "functions/rule_rows.hpp"

#include "functions/registry.hpp"
#include "functions/sql_values.hpp"
#include "storage/statement.hpp"

#include <nlohmann/json.hpp>

namespace moradune::server::functions {
namespace {

// read_row fetches columns by position, so this order must match its indexes 0 to 20. The text
// ends inside the WHERE clause so that callers can append " AND ..." with their own parameters
// from ?2 on.
constexpr const char* kSelect =
    "SELECT id, user_id, title, kind, color, category_id, notes, time_of_day, duration_min, all_day, freq, interval, "
    "weekdays, start_date, end_date, active, created_at, updated_at, time_zone, horizon_date, skipped_dates "
    "FROM recurring_rules WHERE user_id = ?1";

// Columns count from 0 here but parameters from 1 in the writing statements, so column n is bound
// as parameter n + 1: title is column 2 and parameter 3.
RuleRow read_row(const storage::Statement& row) {
    RuleRow read;
    records::RecurringRule& rule = read.rule;
    rule.id = row.column_text(0);
    rule.userId = row.column_text(1);
    rule.title = row.column_text(2);
    rule.kind = sql::text(row, 3);
    rule.color = sql::text(row, 4);
    rule.categoryId = sql::text(row, 5);
    rule.notes = sql::text(row, 6);
    rule.timeOfDay = row.column_text(7);
    rule.durationMin = row.column_int64(8);
    rule.allDay = sql::flag(row, 9);
    rule.freq = row.column_text(10);
    rule.interval = sql::integer(row, 11);
    // Weekdays are stored as a JSON array, so "[1,3]" becomes the list 1, 3. Without a stored
    // value the field stays unset, which differs from an empty list.
    if (const auto weekdays = sql::text(row, 12))
        rule.weekdays = nlohmann::json::parse(*weekdays).get<std::vector<int>>();
    rule.startDate = row.column_int64(13);
    rule.endDate = sql::integer(row, 14);
    rule.active = row.column_int64(15) != 0;
    rule.createdAt = row.column_int64(16);
    rule.updatedAt = row.column_int64(17);
    read.time_zone = row.column_text(18);
    read.horizon_date = row.column_text(19);
    // Unlike weekdays, this column is parsed unconditionally, so it must hold a JSON array, "[]"
    // when nothing is skipped; other text makes the parser throw.
    read.skipped_dates = nlohmann::json::parse(row.column_text(20)).get<std::set<std::string>>();
    return read;
}

std::vector<RuleRow> read_all(storage::Statement& query) {
    std::vector<RuleRow> rows;
    while (query.step()) rows.push_back(read_row(query));
    return rows;
}

// Binds every column but id and user_id, from parameter 3 on.
void bind_fields(storage::Statement& statement, const RuleRow& row) {
    // INSERT and UPDATE both rely on this numbering, 3 to 21, and bind 1 and 2 themselves. A new
    // column has to be added to both statements, here, in kSelect and in read_row.
    const records::RecurringRule& rule = row.rule;
    statement.bind(3, rule.title);
    sql::bind(statement, 4, rule.kind);
    sql::bind(statement, 5, rule.color);
    sql::bind(statement, 6, rule.categoryId);
    sql::bind(statement, 7, rule.notes);
    statement.bind(8, rule.timeOfDay).bind(9, rule.durationMin);
    sql::bind(statement, 10, rule.allDay);
    statement.bind(11, rule.freq);
    sql::bind(statement, 12, rule.interval);
    // An unset list is bound as no value and an empty one as "[]", so read_row can tell them apart
    // again.
    sql::bind(statement, 13,
              rule.weekdays ? std::optional<std::string>(nlohmann::json(*rule.weekdays).dump()) : std::nullopt);
    statement.bind(14, rule.startDate);
    sql::bind(statement, 15, rule.endDate);
    // The flag is written as 1 or 0, which the `active = 1` filter in rules_with_horizon_before
    // depends on.
    statement.bind(16, std::int64_t{rule.active ? 1 : 0}).bind(17, rule.createdAt).bind(18, rule.updatedAt);
    statement.bind(19, row.time_zone).bind(20, row.horizon_date).bind(21, nlohmann::json(row.skipped_dates).dump());
}

}  // namespace

// A rule that belongs to another user gives the same empty result as one that does not exist.
std::optional<RuleRow> find_rule(storage::Database& db, const std::string& user_id, const std::string& id) {
    storage::Statement query(db, std::string(kSelect) + " AND id = ?2");
    query.bind(1, user_id).bind(2, id);
    if (!query.step()) return std::nullopt;
    return read_row(query);
}

RuleRow require_rule(storage::Database& db, const std::string& user_id, const std::string& id) {
    auto row = find_rule(db, user_id, id);
    if (!row) refuse_not_found("recurringRule", "Recurring rule not found");
    // The move is spelled out because `*row` is a part of the optional, which would otherwise be
    // copied on return.
    return std::move(*row);
}

// created_at and then id break ties between rules at the same time of day, so the order is the
// same on every run.
std::vector<RuleRow> rules_of_kind(storage::Database& db, const std::string& user_id, const std::string& kind) {
    storage::Statement query(db, std::string(kSelect) + " AND kind = ?2 ORDER BY time_of_day, created_at, id");
    query.bind(1, user_id).bind(2, kind);
    return read_all(query);
}

// The comparison is strict, so a rule whose horizon_date equals `date` is left out, as are
// inactive rules. The rows come in no promised order.
std::vector<RuleRow> rules_with_horizon_before(storage::Database& db, const std::string& user_id,
                                               const std::string& date) {
    storage::Statement query(db, std::string(kSelect) + " AND horizon_date < ?2 AND active = 1");
    query.bind(1, user_id).bind(2, date);
    return read_all(query);
}

void insert_rule(storage::Database& db, const RuleRow& row) {
    storage::Statement insert(
        db,
        "INSERT INTO recurring_rules (id, user_id, title, kind, color, category_id, notes, "
        "time_of_day, duration_min, all_day, freq, interval, weekdays, start_date, end_date, "
        "active, created_at, updated_at, time_zone, horizon_date, skipped_dates) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)");
    insert.bind(1, row.rule.id).bind(2, row.rule.userId);
    bind_fields(insert, row);
    insert.step();
}

// Overwrites every column except id and user_id, created_at included, so `row` should be a
// complete one, such as find_rule returns, with the changes applied. If no rule matches the id and
// owner, nothing is updated and nothing is reported.
void save_rule(storage::Database& db, const RuleRow& row) {
    storage::Statement update(db,
                              "UPDATE recurring_rules SET title = ?3, kind = ?4, color = ?5, category_id = ?6, "
                              "notes = ?7, time_of_day = ?8, duration_min = ?9, all_day = ?10, freq = ?11, "
                              "interval = ?12, weekdays = ?13, start_date = ?14, end_date = ?15, active = ?16, "
                              "created_at = ?17, updated_at = ?18, time_zone = ?19, horizon_date = ?20, "
                              "skipped_dates = ?21 WHERE id = ?1 AND user_id = ?2");
    update.bind(1, row.rule.id).bind(2, row.rule.userId);
    bind_fields(update, row);
    update.step();
}

void delete_rule(storage::Database& db, const std::string& user_id, const std::string& id) {
    storage::Statement remove(db, "DELETE FROM recurring_rules WHERE id = ?1 AND user_id = ?2");
    // The id is parameter 1 here and the user 2, the reverse of the selects. Deleting a rule that
    // is not there changes nothing and raises no refusal.
    remove.bind(1, id).bind(2, user_id);
    remove.step();
}

}  // namespace moradune::server::functions
