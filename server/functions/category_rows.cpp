/*
 * Reads and writes one user's rows in the categories table. The reads share one column list and
 * one row reader, and add only their own filter and order to it. A lookup yields the first
 * matching row or an empty optional, and require_category turns the empty case into a refusal. The
 * user id is part of both the reads and the update, so the id of another user's category finds and
 * changes nothing.
 */
#include "functions/category_rows.hpp"

#include "functions/registry.hpp"
#include "functions/sql_values.hpp"
#include "storage/statement.hpp"

namespace moradune::server::functions {
namespace {

// The column order is a contract with read_row, which reads by index: 0 is id, 6 is created_at.
// The text ends inside its WHERE clause so that callers can append " AND ..." or an ORDER BY, with
// ?1 always the user.
constexpr const char* kSelect =
    "SELECT id, name, color, emoji, emoji_svg, sort_order, created_at FROM categories WHERE user_id = ?1";
// `sort_order IS NULL` is 0 for a set order and 1 for null, so orders 2, null, 1 come out as 1, 2,
// null. The id settles rows created in the same millisecond.
constexpr const char* kUserOrder = " ORDER BY sort_order IS NULL, sort_order, created_at, id";

records::Category read_row(const storage::Statement& row) {
    records::Category category;
    category.id = row.column_text(0);
    category.name = row.column_text(1);
    category.color = row.column_text(2);
    category.emoji = sql::text(row, 3);
    category.emojiSvg = sql::text(row, 4);
    category.order = sql::real(row, 5);
    category.createdAt = row.column_int64(6);
    return category;
}

std::optional<records::Category> first(storage::Statement& query) {
    if (!query.step()) return std::nullopt;
    return read_row(query);
}

}  // namespace

std::vector<records::Category> list_categories(storage::Database& db, const std::string& user_id) {
    storage::Statement query(db, std::string(kSelect) + kUserOrder);
    query.bind(1, user_id);
    std::vector<records::Category> categories;
    while (query.step()) categories.push_back(read_row(query));
    return categories;
}

std::optional<records::Category> find_category(storage::Database& db, const std::string& user_id,
                                               const std::string& id) {
    storage::Statement query(db, std::string(kSelect) + " AND id = ?2");
    query.bind(1, user_id).bind(2, id);
    return first(query);
}

records::Category require_category(storage::Database& db, const std::string& user_id, const std::string& id) {
    auto category = find_category(db, user_id, id);
    // The refusal does not return, so the dereference below is reached only with a value.
    if (!category) refuse_not_found("category", "Category not found");
    return std::move(*category);
}

std::optional<records::Category> find_category_named(storage::Database& db, const std::string& user_id,
                                                     const std::string& name) {
    // If several categories share the name, the user's order decides which one LIMIT 1 keeps, so
    // repeated calls agree.
    storage::Statement query(db, std::string(kSelect) + " AND name = ?2" + kUserOrder + " LIMIT 1");
    query.bind(1, user_id).bind(2, name);
    return first(query);
}

void insert_category(storage::Database& db, const std::string& user_id, const records::Category& category) {
    storage::Statement insert(
        db,
        "INSERT INTO categories (id, user_id, name, color, emoji, emoji_svg, sort_order, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, category.id).bind(2, user_id).bind(3, category.name).bind(4, category.color);
    sql::bind(insert, 5, category.emoji);
    sql::bind(insert, 6, category.emojiSvg);
    sql::bind(insert, 7, category.order);
    insert.bind(8, category.createdAt);
    insert.step();
}

void save_category(storage::Database& db, const std::string& user_id, const records::Category& category) {
    // The creation time is not written, so a changed createdAt in the record is ignored. When id
    // and user match no row, nothing changes and nothing is reported from here.
    storage::Statement update(
        db,
        "UPDATE categories SET name = ?3, color = ?4, emoji = ?5, emoji_svg = ?6, sort_order = ?7 "
        "WHERE id = ?1 AND user_id = ?2");
    update.bind(1, category.id).bind(2, user_id).bind(3, category.name).bind(4, category.color);
    sql::bind(update, 5, category.emoji);
    sql::bind(update, 6, category.emojiSvg);
    sql::bind(update, 7, category.order);
    update.step();
}

}  // namespace moradune::server::functions
