#pragma once
// The one door to the service's SQLite connection. Every thread that uses the database goes
// through here, so that statements and transactions never interleave, and so that a commit
// and its announcement to the change feed happen before anyone else reads.

#include "storage/database.hpp"
#include "sync/change_feed.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace moradune::server::sync {

// BEGIN on construction, ROLLBACK on destruction unless commit() ran. Use inside locked().
class Transaction {
public:
    enum class Mode { read, write };
    Transaction(storage::Database& db, Mode mode);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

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
    explicit DatabaseAccess(storage::Database& db) : db_(db) {}
    DatabaseAccess(const DatabaseAccess&) = delete;
    DatabaseAccess& operator=(const DatabaseAccess&) = delete;

    // Runs work(db) with the database to itself.
    template <class Work>
    decltype(auto) locked(Work&& work) {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)(db_);
    }

    // One write transaction for a writer outside the sync socket (the authentication
    // service): work(db) runs inside it; after it returns the transaction commits, the
    // user's version rises (when the records belong to a user), and `tables` are announced
    // to the feed. When work throws, nothing is written and nothing announced.
    template <class Work>
    decltype(auto) write(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                         Work&& work) {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_, Transaction::Mode::write);
        auto finish = [&] {
            if (user_id) raise_user_version(db_, *user_id);
            transaction.commit();
            if (feed_) feed_->committed(user_id, tables);
        };
        if constexpr (std::is_void_v<decltype(std::forward<Work>(work)(db_))>) {
            std::forward<Work>(work)(db_);
            finish();
        } else {
            auto result = std::forward<Work>(work)(db_);
            finish();
            return result;
        }
    }

    // The connection without the lock, for code that takes the lock itself when it uses it
    // (an action's call context, whose mutations lock).
    storage::Database& unguarded() noexcept { return db_; }

    // The sync service announces commits here; set once before serving starts.
    void set_feed(ChangeFeed* feed) { feed_ = feed; }

private:
    storage::Database& db_;
    std::mutex mutex_;
    ChangeFeed* feed_ = nullptr;
};

}  // namespace moradune::server::sync
