/*
 * Wraps transactions, counts up a version per user and ends writes so that other instances hear of
 * them. DatabaseAccess::commit() takes a transaction that is already open. On SQLite it raises the
 * version and commits; otherwise it also sends a CommitNote from inside the transaction, before
 * the COMMIT. The announce calls hand commits to this process's feed and do nothing while none is
 * set.
 */
#include "sync/database_access.hpp"

#include "storage/postgres_database.hpp"
#include "storage/statement.hpp"
#include "sync/commit_note.hpp"

namespace moradune::server::sync {

Transaction::Transaction(storage::Database& db, Mode mode) : db_(db) {
    // When this throws, the object was never built, so its destructor does not roll back.
    db_.begin(mode == Mode::write ? storage::Database::TransactionMode::write
                                  : storage::Database::TransactionMode::read);
}

Transaction::~Transaction() {
    if (open_) db_.rollback();
}

void Transaction::commit() {
    db_.commit();
    // Reached only when the commit succeeded; if it throws, the destructor still rolls back.
    open_ = false;
}

void Transaction::commit_unwritten() {
    db_.commit_unwritten();
    open_ = false;
}

std::int64_t raise_user_version(storage::Database& db, const std::string& user_id) {
    // A commit that deleted the user leaves no version to raise.
    storage::Statement raise(db,
                             "INSERT INTO user_versions (user_id, version) "
                             "SELECT id, 1 FROM users WHERE id = ?1 "
                             "ON CONFLICT (user_id) DO UPDATE SET version = user_versions.version + 1 "
                             "RETURNING version");
    // A user without a version row gets 1, one at version 4 gets 5. The row stays locked until the
    // transaction ends, so two writers cannot be given the same number.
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

std::int64_t DatabaseAccess::commit(storage::Database& db, Transaction& transaction,
                                    const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                                    const WrittenRows& rows, const std::function<void()>& last) {
    // Called after the version is raised or its raise is queued, so that statements in `last` find
    // the new number in user_versions.
    const auto finish = [&] {
        if (last) last();
        transaction.commit();
    };
    // One process serves a SQLite file: nobody else to tell.
    if (db.dialect() == storage::Dialect::sqlite) {
        const std::int64_t version = user_id ? raise_user_version(db, *user_id) : 0;
        finish();
        return version;
    }
    // The 0 is never sent: encode() leaves the version out when there is no user, and
    // encode_before_version() stops ahead of it.
    const CommitNote note{instance_, user_id, 0, tables, rows};
    if (!user_id) {
        // A commit that names no tables gives the others nothing to re-read.
        if (!tables.empty()) db.notify(encode(note));
        finish();
        return 0;
    }
    // The version rises and the note goes out in one statement, sent with the COMMIT. A
    // commit that deleted the user raises nothing: the others still hear of it, at version 0.
    storage::Statement raise(db,
                             "WITH raised AS ("
                             "  INSERT INTO user_versions (user_id, version) SELECT id, 1 FROM users WHERE id = ?1"
                             "  ON CONFLICT (user_id) DO UPDATE SET version = user_versions.version + 1"
                             "  RETURNING version) "
                             "SELECT coalesce(max(version), 0),"
                             "  pg_notify(?2, ?3 || CAST(coalesce(max(version), 0) AS TEXT) || '}') FROM raised");
    // max() without GROUP BY yields one row even when `raised` is empty, so pg_notify runs for a
    // deleted user too. ?3 ends in "v": and the SQL adds the number and the brace: for version 7
    // the payload ends in "v":7}.
    raise.bind(1, *user_id)
        .bind(2, std::string_view(storage::PostgresDatabase::kChannel))
        .bind(3, encode_before_version(note));
    // Only queued on PostgreSQL, so an error in it can surface as late as the commit in finish().
    raise.execute_later();
    finish();
    // The row is read after the commit, because asking for it earlier would cost a round trip of
    // its own.
    return raise.step() ? raise.column_int64(0) : 0;
}

void DatabaseAccess::announce(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                              const WrittenRows& rows, std::optional<std::int64_t> version) {
    if (feed_) feed_->committed(user_id, tables, rows, version);
}

void DatabaseAccess::announce_missed() {
    if (feed_) feed_->missed();
}

storage::Database& DatabaseAccess::unguarded() noexcept { return pool_.first(); }

}  // namespace moradune::server::sync
