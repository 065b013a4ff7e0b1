#pragma once

#include "storage/database.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace moradune::server::storage {

// The service's connections to its data: one for SQLite (its file has one writer), as many
// as the pool size for PostgreSQL. A lease hands one connection to one thread at a time.
class Pool {
public:
    explicit Pool(std::vector<std::unique_ptr<Database>> connections);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
    public:
        Lease(Pool& pool, Database& db) : pool_(&pool), db_(&db) {}
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept : pool_(other.pool_), db_(other.db_) { other.pool_ = nullptr; }
        Lease& operator=(Lease&&) = delete;
        Database& operator*() const { return *db_; }
        Database* operator->() const { return db_; }
        void release();

    private:
        Pool* pool_;
        Database* db_;
    };

    // Waits until a connection is free.
    Lease lease();
    // One of the connections, without a lease: for a place that must name one and never uses it.
    Database& first() noexcept { return *connections_.front(); }
    std::size_t size() const noexcept { return connections_.size(); }
    Dialect dialect() const noexcept { return connections_.front()->dialect(); }
    std::string describe() const { return connections_.front()->describe(); }

private:
    std::vector<std::unique_ptr<Database>> connections_;
    std::vector<Database*> free_;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// "sqlite:PATH" or a PostgreSQL URL (postgresql://, postgres://); the schema is brought up
// to date before the pool is handed out. Throws StorageError.
std::unique_ptr<Pool> open_pool(const std::string& url, std::size_t postgres_connections);

}  // namespace moradune::server::storage
