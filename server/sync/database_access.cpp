#include "sync/database_access.hpp"

#include "storage/statement.hpp"

#include <sqlite3.h>

namespace moradune::server::sync {

Transaction::Transaction(storage::Database& db, Mode mode) : db_(db) {
    // IMMEDIATE takes the write lock at once, so a writer never fails half-way on a busy file.
    db_.execute(mode == Mode::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
    if (open_ && !sqlite3_get_autocommit(db_.handle())) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.execute("COMMIT");
    open_ = false;
}

std::int64_t raise_user_version(storage::Database& db, const std::string& user_id) {
    // A commit that deleted the user leaves no version to raise.
    storage::Statement raise(db.handle(),
                             "INSERT INTO user_versions (user_id, version) "
                             "SELECT id, 1 FROM users WHERE id = ?1 "
                             "ON CONFLICT (user_id) DO UPDATE SET version = version + 1 RETURNING version");
    raise.bind(1, user_id);
    return raise.step() ? raise.column_int64(0) : 0;
}

std::int64_t user_version(storage::Database& db, const std::string& user_id) {
    storage::Statement query(db.handle(), "SELECT version FROM user_versions WHERE user_id = ?1");
    query.bind(1, user_id);
    return query.step() ? query.column_int64(0) : 0;
}

}  // namespace moradune::server::sync
