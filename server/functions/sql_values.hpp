/*
 * Overloads that carry an optional field across a nullable column, so callers need no null test of
 * their own. An empty optional is bound as NULL, and the readers turn NULL back into an empty
 * optional. Binding takes an SQL parameter number, reading a column position.
 */
#pragma once
// Optional record fields to and from nullable SQL columns.

#include "storage/statement.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace moradune::server::functions::sql {

inline void bind(storage::Statement& statement, int index, const std::optional<std::string>& value) {
    value ? statement.bind(index, *value) : statement.bind_null(index);
}
inline void bind(storage::Statement& statement, int index, const std::optional<std::int64_t>& value) {
    value ? statement.bind(index, *value) : statement.bind_null(index);
}
inline void bind(storage::Statement& statement, int index, const std::optional<double>& value) {
    value ? statement.bind_real(index, *value) : statement.bind_null(index);
}
// Flags that records carry only when true.
inline void bind(storage::Statement& statement, int index, const std::optional<bool>& value) {
    // An explicit false is stored as NULL, just like no value, so this writes 1 or NULL.
    value.value_or(false) ? statement.bind(index, std::int64_t{1}) : statement.bind_null(index);
}

inline std::optional<std::string> text(const storage::Statement& row, int column) {
    if (row.column_is_null(column)) return std::nullopt;
    return row.column_text(column);
}
inline std::optional<std::int64_t> integer(const storage::Statement& row, int column) {
    if (row.column_is_null(column)) return std::nullopt;
    return row.column_int64(column);
}
inline std::optional<double> real(const storage::Statement& row, int column) {
    if (row.column_is_null(column)) return std::nullopt;
    return row.column_real(column);
}
inline std::optional<bool> flag(const storage::Statement& row, int column) {
    // A stored 0 also reads as no value, so callers see true or nothing.
    if (row.column_is_null(column) || row.column_int64(column) == 0) return std::nullopt;
    return true;
}

}  // namespace moradune::server::functions::sql
