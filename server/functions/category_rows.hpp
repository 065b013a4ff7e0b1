#pragma once
// The categories table.

#include "records/category.hpp"
#include "storage/database.hpp"

#include <optional>
#include <string>
#include <vector>

namespace moradune::server::functions {

// In the user's order: `order` ascending, categories without one last, ties by creation.
std::vector<records::Category> list_categories(storage::Database& db, const std::string& user_id);
std::optional<records::Category> find_category(storage::Database& db, const std::string& user_id,
                                               const std::string& id);
// As find_category, or a FunctionError "Category not found".
records::Category require_category(storage::Database& db, const std::string& user_id, const std::string& id);
std::optional<records::Category> find_category_named(storage::Database& db, const std::string& user_id,
                                                     const std::string& name);
void insert_category(storage::Database& db, const std::string& user_id, const records::Category& category);
void save_category(storage::Database& db, const std::string& user_id, const records::Category& category);

}  // namespace moradune::server::functions
