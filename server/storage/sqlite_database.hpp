#pragma once

#include "storage/data_lock.hpp"
#include "storage/database.hpp"
#include "storage/file_identity.hpp"
#include "storage/migrations.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct sqlite3;

namespace moradune::server::storage {

// The service's SQLite database: WAL journal, foreign keys on, a busy timeout, the data
// lock next to the file, and the schema brought up to date on opening. One process serves
// it, so the user lock and notifications have nothing to do.
class SqliteDatabase final : public Database {
public:
    // Creates the directory (0700) and the file when missing. Throws StorageError when the
    // data is locked by another process, a migration fails, or the schema is newer than
    // `migrations` knows.
    explicit SqliteDatabase(const std::filesystem::path& file,
                            std::span<const std::string_view> migrations = schema_migrations());
    ~SqliteDatabase() override;

    // Another connection to the data `opened` serves, under its data lock (shared, so the
    // process keeps the data while any of its connections lives). It only reads: a
    // statement that would write fails with SQLITE_READONLY. In WAL mode it reads beside
    // the writer, each transaction from the last commit before its first read.
    static std::unique_ptr<SqliteDatabase> reader_of(const SqliteDatabase& opened);

    sqlite3* handle() const noexcept { return db_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }

    Dialect dialect() const noexcept override { return Dialect::sqlite; }
    std::string describe() const override { return path_.string(); }
    void execute(std::string_view sql) override;
    std::unique_ptr<StatementImpl> prepare(std::string_view sql) override;
    std::int64_t changes() const override;
    void begin(TransactionMode mode) override;
    void commit() override;
    void rollback() noexcept override;
    void lock_user(const std::string&) override {}
    void notify(std::string_view) override {}

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };

    struct Reader {};
    SqliteDatabase(const SqliteDatabase& opened, Reader);

    void open(int flags);
    void configure();
    // Throws StorageUnavailable when the file is not the one opened or cannot be written.
    void check_file() const;

    std::filesystem::path path_;
    std::shared_ptr<const DataLock> lock_;
    std::unique_ptr<sqlite3, Closer> db_;
    std::optional<FileIdentity> identity_;  // from the end of opening on
    bool writing_ = false;                  // a write transaction is open
};

}  // namespace moradune::server::storage
