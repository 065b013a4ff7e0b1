#pragma once

#include "storage/database.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace moradune::server::storage {

// The service's connections to its data. PostgreSQL: as many as the pool size, each for
// reading and writing. SQLite: one writer (its file has one) and readers beside it, so that
// reads run in parallel with each other and with the write; writes are serialised here, on
// the writer's lease, never on SQLite's busy handler. A lease hands one connection to one
// thread at a time.
class Pool {
public:
    // `connections` read and write; `readers`, when given, only read.
    explicit Pool(std::vector<std::unique_ptr<Database>> connections,
                  std::vector<std::unique_ptr<Database>> readers = {});
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
    public:
        Lease(Pool& pool, Database& db, bool reader) : pool_(&pool), db_(&db), reader_(reader) {}
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept : pool_(other.pool_), db_(other.db_), reader_(other.reader_) {
            other.pool_ = nullptr;
        }
        Lease& operator=(Lease&&) = delete;
        Database& operator*() const { return *db_; }
        Database* operator->() const { return db_; }
        void release();

    private:
        Pool* pool_;
        Database* db_;
        bool reader_;
    };

    // Waits until a connection that may write is free.
    Lease lease();
    // Waits until a connection for reading is free: a reader when the pool has them, else as
    // lease(). The work on it must not write.
    Lease read_lease();
    // Whether read_lease() hands out connections that cannot write.
    bool has_readers() const noexcept { return !readers_.empty(); }
    // One of the connections, without a lease: for a place that must name one and never uses it.
    Database& first() noexcept { return *connections_.front(); }
    std::size_t size() const noexcept { return connections_.size() + readers_.size(); }
    Dialect dialect() const noexcept { return connections_.front()->dialect(); }
    std::string describe() const { return connections_.front()->describe(); }

private:
    struct Side {
        std::vector<Database*> free;
        std::condition_variable freed;
    };
    Lease take(Side& side, bool reader);

    std::vector<std::unique_ptr<Database>> connections_;
    std::vector<std::unique_ptr<Database>> readers_;
    Side writers_side_;
    Side readers_side_;
    std::mutex mutex_;
};

// "sqlite:PATH" or a PostgreSQL URL (postgresql://, postgres://); the schema is brought up
// to date before the pool is handed out. `postgres_connections` for PostgreSQL; for SQLite
// the writer and `sqlite_readers` readers. Throws StorageError.
std::unique_ptr<Pool> open_pool(const std::string& url, std::size_t postgres_connections,
                                std::size_t sqlite_readers = 0);

}  // namespace moradune::server::storage
