#pragma once
// The one door to the service's data: connections of the pool, leased one thread at a time,
// and the announcement of commits to the change feed. The sync service keeps its own locks
// (one per user) and takes a lease inside them, never the other way round.

#include "storage/pool.hpp"
#include "sync/change_feed.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace moradune::server::sync {

// BEGIN on construction, ROLLBACK on destruction unless commit() ran.
class Transaction {
public:
    enum class Mode { read, write };
    Transaction(storage::Database& db, Mode mode);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    // For a transaction that wrote nothing: its end is not waited for where the storage can.
    void commit_unwritten();

private:
    storage::Database& db_;
    bool open_ = true;
};

// Raises the user's version inside the current write transaction; answers the new version,
// or 0 when the transaction deleted the user.
std::int64_t raise_user_version(storage::Database& db, const std::string& user_id);
// The user's current version (0 before the first commit).
std::int64_t user_version(storage::Database& db, const std::string& user_id);

class DatabaseAccess {
public:
    // `instance` names this process among the instances sharing the data.
    DatabaseAccess(storage::Pool& pool, std::string instance);
    DatabaseAccess(const DatabaseAccess&) = delete;
    DatabaseAccess& operator=(const DatabaseAccess&) = delete;

    // Runs work(db) on a connection of the pool that may write, held for the call.
    template <class Work>
    decltype(auto) leased(Work&& work) {
        auto lease = pool_.lease();
        return std::forward<Work>(work)(*lease);
    }

    // Runs work(db) on a connection for reading, held for the call: on SQLite one of the
    // readers, beside the writer and the other readers. work must not write.
    template <class Work>
    decltype(auto) reading(Work&& work) {
        auto lease = pool_.read_lease();
        return std::forward<Work>(work)(*lease);
    }
    // Whether reading() runs on connections that cannot write.
    bool reads_apart() const noexcept { return pool_.has_readers(); }

    // One write transaction for a writer outside the sync socket (the authentication
    // service): work(db) runs inside it; after it returns the user's version rises (when the
    // records belong to a user), the transaction commits and `tables` are announced to the
    // feed and to the other instances. When work throws, nothing is written or announced.
    template <class Work>
    decltype(auto) write(const std::optional<std::string>& user_id, const std::set<std::string>& tables, Work&& work) {
        auto lease = pool_.lease();
        Transaction transaction(*lease, Transaction::Mode::write);
        if (user_id) lease->lock_user(*user_id);
        auto finish = [&] {
            const std::int64_t version = commit(*lease, transaction, user_id, tables, {});
            lease.release();  // before the user's lock: the sync service takes them the other way round
            announce(user_id, tables, {}, version == 0 ? std::nullopt : std::optional(version));
        };
        if constexpr (std::is_void_v<decltype(std::forward<Work>(work)(*lease))>) {
            std::forward<Work>(work)(*lease);
            finish();
        } else {
            auto result = std::forward<Work>(work)(*lease);
            finish();
            return result;
        }
    }

    // Ends `transaction`, which wrote `tables` (and of some of them exactly `rows`): raises
    // the user's version (when there is a user), tells the other instances what was written,
    // runs `last` (statements that may read the new version from user_versions) and commits.
    // On PostgreSQL that is one round trip when `last` only runs statements later. Answers
    // the version.
    std::int64_t commit(storage::Database& db, Transaction& transaction, const std::optional<std::string>& user_id,
                        const std::set<std::string>& tables, const WrittenRows& rows,
                        const std::function<void()>& last = {});

    // A commit (of this instance outside the sync service, or of another) reaches this
    // instance's feed, with the rows it names and the user's version it made when known.
    void announce(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                  const WrittenRows& rows, std::optional<std::int64_t> version);
    // Commits elsewhere may have gone unannounced (the listening connection was lost).
    void announce_missed();

    // A connection without a lease, for code that leases one itself when it uses it (an
    // action's call context, whose mutations lease). Never used for statements.
    storage::Database& unguarded() noexcept;

    const std::string& instance() const noexcept { return instance_; }
    storage::Dialect dialect() const noexcept { return pool_.dialect(); }

    // The sync service announces commits here; set once before serving starts.
    void set_feed(ChangeFeed* feed) { feed_ = feed; }

private:
    storage::Pool& pool_;
    std::string instance_;
    ChangeFeed* feed_ = nullptr;
};

}  // namespace moradune::server::sync
