#pragma once

#include "storage/data_lock.hpp"
#include "storage/migrations.hpp"
#include "storage/storage_error.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace moradune::server::storage {

// The service's SQLite database: WAL journal, foreign keys on, a busy timeout, the data
// lock next to the file, and the schema brought up to date on opening.
class Database {
public:
    // Creates the directory (0700) and the file when missing. Throws StorageError when the
    // data is locked by another process, a migration fails, or the schema is newer than
    // `migrations` knows.
    explicit Database(const std::filesystem::path& file,
                      std::span<const std::string_view> migrations = schema_migrations());
    ~Database();
    Database(Database&&) noexcept;
    // No move-assignment: the old data's lock must outlive its connection.
    Database& operator=(Database&&) = delete;

    sqlite3* handle() const noexcept { return db_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }
    int schema_version() const;

    // For statements without values, such as schema changes; values go through Statement.
    void execute(std::string_view sql);

    std::optional<std::string> meta(std::string_view key) const;
    void set_meta(std::string_view key, std::string_view value);

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };

    void configure();
    void migrate(std::span<const std::string_view> migrations);

    std::filesystem::path path_;
    DataLock lock_;
    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace moradune::server::storage
