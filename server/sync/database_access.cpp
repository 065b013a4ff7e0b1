#include "sync/database_access.hpp"

#include "storage/statement.hpp"
#include "sync/commit_note.hpp"

namespace moradune::server::sync {

Transaction::Transaction(storage::Database& db, Mode mode) : db_(db) {
    db_.begin(mode == Mode::write ? storage::Database::TransactionMode::write : storage::Database::TransactionMode::read);
}

Transaction::~Transaction() {
    if (open_) db_.rollback();
}

void Transaction::commit() {
    db_.commit();
    open_ = false;
}

std::int64_t raise_user_version(storage::Database& db, const std::string& user_id) {
    // A commit that deleted the user leaves no version to raise.
    storage::Statement raise(db,
                             "INSERT INTO user_versions (user_id, version) "
                             "SELECT id, 1 FROM users WHERE id = ?1 "
                             "ON CONFLICT (user_id) DO UPDATE SET version = user_versions.version + 1 "
                             "RETURNING version");
    raise.bind(1, user_id);
    return raise.step() ? raise.column_int64(0) : 0;
}

std::int64_t user_version(storage::Database& db, const std::string& user_id) {
    storage::Statement query(db, "SELECT version FROM user_versions WHERE user_id = ?1");
    query.bind(1, user_id);
    return query.step() ? query.column_int64(0) : 0;
}

DatabaseAccess::DatabaseAccess(storage::Pool& pool, std::string instance)
    : pool_(pool), instance_(std::move(instance)) {}

std::int64_t DatabaseAccess::publish_commit(storage::Database& db, const std::optional<std::string>& user_id,
                                            const std::set<std::string>& tables) {
    const std::int64_t version = user_id ? raise_user_version(db, *user_id) : 0;
    // One process serves a SQLite file: nobody else to tell.
    if (db.dialect() == storage::Dialect::postgresql && (user_id || !tables.empty()))
        db.notify(encode(CommitNote{instance_, user_id, version, tables}));
    return version;
}

void DatabaseAccess::announce(const std::optional<std::string>& user_id, const std::set<std::string>& tables) {
    std::lock_guard lock(mutex_);
    if (feed_) feed_->committed(user_id, tables);
}

void DatabaseAccess::announce_missed() {
    std::lock_guard lock(mutex_);
    if (feed_) feed_->missed();
}

storage::Database& DatabaseAccess::unguarded() noexcept { return pool_.first(); }

}  // namespace moradune::server::sync
