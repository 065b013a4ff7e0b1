#include "storage/database.hpp"

#include "storage/statement.hpp"

#include <sqlite3.h>

namespace moradune::server::storage {
namespace {

constexpr int kBusyTimeoutMs = 5000;

std::filesystem::path lock_file_for(const std::filesystem::path& file) {
    auto lock = file;
    lock += ".lock";
    return lock;
}

// Runs before the lock is taken, so that the lock file has a directory to live in.
const std::filesystem::path& prepared(const std::filesystem::path& file) {
    create_private_directories(file.parent_path());
    return file;
}

}  // namespace

void Database::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Database::Database(const std::filesystem::path& file, std::span<const std::string_view> migrations)
    : path_(file), lock_(lock_file_for(prepared(file))) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);  // a failed open still hands back a handle that must be closed
    if (code != SQLITE_OK) {
        throw StorageError("cannot open database " + path_.string() + ": " +
                           (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code)));
    }
    configure();
    migrate(migrations);
}

Database::~Database() = default;
Database::Database(Database&&) noexcept = default;

void Database::execute(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message != nullptr ? message : sqlite3_errmsg(db_.get());
        sqlite3_free(message);
        throw StorageError(error);
    }
}

void Database::configure() {
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    Statement journal(db_.get(), "PRAGMA journal_mode = WAL");
    if (!journal.step() || journal.column_text(0) != "wal") {
        throw StorageError("database " + path_.string() + " cannot use a write-ahead log");
    }
    execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    Statement foreign_keys(db_.get(), "PRAGMA foreign_keys");
    if (!foreign_keys.step() || foreign_keys.column_int64(0) != 1) {
        throw StorageError("this SQLite cannot enforce foreign keys");
    }
}

int Database::schema_version() const {
    Statement query(db_.get(), "SELECT version FROM schema_version WHERE id = 1");
    if (!query.step()) throw StorageError("schema_version has no row");
    return static_cast<int>(query.column_int64(0));
}

void Database::migrate(std::span<const std::string_view> migrations) {
    execute(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        "  id INTEGER PRIMARY KEY CHECK (id = 1),"
        "  version INTEGER NOT NULL);"
        "INSERT OR IGNORE INTO schema_version (id, version) VALUES (1, 0);");
    const auto known = static_cast<int>(migrations.size());
    const int current = schema_version();
    if (current > known) {
        throw StorageError("database " + path_.string() + " has schema version " + std::to_string(current) +
                           ", newer than this program's " + std::to_string(known));
    }
    for (int version = current + 1; version <= known; ++version) {
        try {
            execute("BEGIN IMMEDIATE");
            execute(migrations[static_cast<std::size_t>(version - 1)]);
            Statement record(db_.get(), "UPDATE schema_version SET version = ?1 WHERE id = 1");
            record.bind(1, static_cast<std::int64_t>(version));
            record.step();
            execute("COMMIT");
        } catch (const StorageError& error) {
            if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw StorageError("migration to schema version " + std::to_string(version) + " failed: " + error.what());
        }
    }
}

std::optional<std::string> Database::meta(std::string_view key) const {
    Statement query(db_.get(), "SELECT value FROM meta WHERE key = ?1");
    query.bind(1, key);
    if (!query.step()) return std::nullopt;
    return query.column_text(0);
}

void Database::set_meta(std::string_view key, std::string_view value) {
    Statement upsert(db_.get(),
                     "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    upsert.bind(1, key).bind(2, value);
    upsert.step();
}

}  // namespace moradune::server::storage
