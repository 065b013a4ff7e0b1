/*
 * Wraps one sqlite3_stmt: the constructor compiles the SQL, the bind calls fill its parameters,
 * step() runs it row by row and the column calls read the current row. Failures to prepare, bind
 * or step become StorageError with the connection's own message. To run a statement again, call
 * reset() and bind its values anew before the next step().
 */
#include "storage/statement.hpp"

#include "storage/storage_error.hpp"

#include <sqlite3.h>

namespace moradune::server::storage {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (code != SQLITE_OK) {
        throw StorageError("cannot prepare statement: " + std::string(sqlite3_errmsg(db_)));
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int code, std::string_view what) const {
    // sqlite3_errmsg tells of the connection's latest call, so it is read before anything else
    // runs on db_.
    if (code != SQLITE_OK) throw StorageError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLite takes its own copy here, so `text` need not live until step().
    check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "cannot bind text");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
    check(sqlite3_bind_int64(stmt_, index, number), "cannot bind integer");
    return *this;
}

Statement& Statement::bind_real(int index, double number) {
    check(sqlite3_bind_double(stmt_, index, number), "cannot bind number");
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(sqlite3_bind_null(stmt_, index), "cannot bind null");
    return *this;
}

// An INSERT without RETURNING does all its work in the first call and answers false.
bool Statement::step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    throw StorageError("statement failed: " + std::string(sqlite3_errmsg(db_)));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_real(int column) const { return sqlite3_column_double(stmt_, column); }

// Ask before column_text() on the same column: SQLite leaves the type undefined once a value has
// been converted.
bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::column_text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    const int length = sqlite3_column_bytes(stmt_, column);
    // NULL and an empty text both come back as an empty string; column_is_null() tells them apart.
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

}  // namespace moradune::server::storage
