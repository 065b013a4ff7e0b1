/*
 * Hands out database connections so that one thread at a time uses each. The pool owns the
 * connections; the free lists hold bare pointers to those not leased. take() removes a pointer
 * under the mutex, and Lease::release() rolls back, returns it and wakes one waiter. open_pool()
 * picks the backend from the URL.
 */
#include "storage/pool.hpp"

#include "storage/database_url.hpp"
#include "storage/postgres_database.hpp"
#include "storage/sqlite_database.hpp"

#include <algorithm>

namespace moradune::server::storage {

Pool::Pool(std::vector<std::unique_ptr<Database>> connections, std::vector<std::unique_ptr<Database>> readers)
    : connections_(std::move(connections)), readers_(std::move(readers)) {
    if (connections_.empty()) throw StorageError("a pool needs a connection");
    for (const auto& connection : connections_) writers_side_.free.push_back(connection.get());
    for (const auto& reader : readers_) readers_side_.free.push_back(reader.get());
}

Pool::Lease Pool::take(Side& side, bool reader) {
    std::unique_lock lock(mutex_);
    // Each side has its own condition variable, so a freed reader does not wake a thread that
    // waits for a writer.
    side.freed.wait(lock, [&] { return !side.free.empty(); });
    Database* db = side.free.back();
    side.free.pop_back();
    return Lease(*this, *db, reader);
}

Pool::Lease Pool::lease() { return take(writers_side_, false); }

Pool::Lease Pool::read_lease() { return has_readers() ? take(readers_side_, true) : lease(); }

void Pool::Lease::release() {
    if (pool_ == nullptr) return;
    // Done before the mutex is taken, so a round trip to the server does not hold up other
    // threads.
    db_->rollback();  // a transaction never outlives its lease
    Side& side = reader_ ? pool_->readers_side_ : pool_->writers_side_;
    {
        std::lock_guard lock(pool_->mutex_);
        side.free.push_back(db_);
    }
    side.freed.notify_one();
    // Marks the lease as spent, so the destructor does nothing after an explicit release().
    pool_ = nullptr;
}

std::unique_ptr<Pool> open_pool(const std::string& url, std::size_t postgres_connections, std::size_t sqlite_readers) {
    std::vector<std::unique_ptr<Database>> connections;
    std::vector<std::unique_ptr<Database>> readers;
    if (const auto file = sqlite_path_from_url(url)) {
        auto writer = std::make_unique<SqliteDatabase>(*file);
        for (std::size_t i = 0; i < sqlite_readers; ++i) readers.push_back(SqliteDatabase::reader_of(*writer));
        connections.push_back(std::move(writer));
    } else if (is_postgres_url(url)) {
        // Only the first connection migrates, and it finishes before the next one opens; a size of
        // 0 still gives one connection.
        for (std::size_t i = 0; i < std::max<std::size_t>(postgres_connections, 1); ++i)
            connections.push_back(std::make_unique<PostgresDatabase>(url, i == 0));
    } else {
        throw StorageError("unsupported database address (expected sqlite:PATH or postgresql://...)");
    }
    return std::make_unique<Pool>(std::move(connections), std::move(readers));
}

}  // namespace moradune::server::storage
