#include "storage/pool.hpp"

#include "storage/database_url.hpp"
#include "storage/postgres_database.hpp"
#include "storage/sqlite_database.hpp"

#include <algorithm>

namespace moradune::server::storage {

Pool::Pool(std::vector<std::unique_ptr<Database>> connections) : connections_(std::move(connections)) {
    if (connections_.empty()) throw StorageError("a pool needs a connection");
    for (const auto& connection : connections_) free_.push_back(connection.get());
}

Pool::Lease Pool::lease() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    Database* db = free_.back();
    free_.pop_back();
    return Lease(*this, *db);
}

void Pool::Lease::release() {
    if (pool_ == nullptr) return;
    db_->rollback();  // a transaction never outlives its lease
    {
        std::lock_guard lock(pool_->mutex_);
        pool_->free_.push_back(db_);
    }
    pool_->freed_.notify_one();
    pool_ = nullptr;
}

std::unique_ptr<Pool> open_pool(const std::string& url, std::size_t postgres_connections) {
    std::vector<std::unique_ptr<Database>> connections;
    if (const auto file = sqlite_path_from_url(url)) {
        connections.push_back(std::make_unique<SqliteDatabase>(*file));
    } else if (is_postgres_url(url)) {
        for (std::size_t i = 0; i < std::max<std::size_t>(postgres_connections, 1); ++i)
            connections.push_back(std::make_unique<PostgresDatabase>(url, i == 0));
    } else {
        throw StorageError("unsupported database address (expected sqlite:PATH or postgresql://...)");
    }
    return std::make_unique<Pool>(std::move(connections));
}

}  // namespace moradune::server::storage
