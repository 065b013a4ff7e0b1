/*
 * Opens a SQLite file under a lock file, sets up its connections and runs transactions and
 * statements on them. The main constructor takes the lock, opens and configures the connection,
 * migrates the schema and last records the file's identity; a reader shares the lock but has a
 * connection of its own that refuses writes. SqliteStatement carries the StatementImpl calls over
 * to the SQLite C API and turns its error codes into StorageError. On the main connection, begin()
 * and commit() of a write check the file against the recorded identity first.
 */
#include "storage/sqlite_database.hpp"

#include "storage/statement.hpp"

#include <sqlite3.h>

#include <mutex>

namespace moradune::server::storage {
namespace {

// How long SQLite may keep retrying on a lock held by another connection before it gives up with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

std::filesystem::path lock_file_for(const std::filesystem::path& file) {
    // Appends to the name itself: "data/app.db" becomes "data/app.db.lock", in the same directory.
    auto lock = file;
    lock += ".lock";
    return lock;
}

// Runs before the lock is taken, so that the lock file has a directory to live in.
const std::filesystem::path& prepared(const std::filesystem::path& file) {
    // Handing the path back lets the constructor run this inside lock_'s initializer.
    create_private_directories(file.parent_path());
    return file;
}

// Owns the sqlite3_stmt but only borrows the connection, which it also needs for error messages.
class SqliteStatement final : public StatementImpl {
public:
    SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
        // The length is passed because a string_view need not end in a zero byte. With the last
        // argument null, whatever follows the first statement in `sql` is ignored.
        const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (code != SQLITE_OK) throw StorageError("cannot prepare statement: " + std::string(sqlite3_errmsg(db_)));
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void bind_text(int index, std::string_view text) override {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may
        // go before step().
        check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
              "cannot bind text");
    }
    void bind_int64(int index, std::int64_t number) override {
        check(sqlite3_bind_int64(stmt_, index, number), "cannot bind integer");
    }
    void bind_real(int index, double number) override {
        check(sqlite3_bind_double(stmt_, index, number), "cannot bind number");
    }
    void bind_null(int index) override { check(sqlite3_bind_null(stmt_, index), "cannot bind null"); }

    bool step() override {
        const int code = sqlite3_step(stmt_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        throw StorageError("statement failed: " + std::string(sqlite3_errmsg(db_)));
    }
    void reset() override {
        // The returned code is ignored because it repeats the failure of the last step(), which
        // has already thrown.
        sqlite3_reset(stmt_);
        // sqlite3_reset keeps the old values; clearing them makes a parameter that is not bound
        // again NULL.
        sqlite3_clear_bindings(stmt_);
    }

    int column_count() const override { return sqlite3_column_count(stmt_); }
    std::int64_t column_int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
    double column_real(int column) const override { return sqlite3_column_double(stmt_, column); }
    bool column_is_null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string column_text(int column) const override {
        const auto* text = sqlite3_column_text(stmt_, column);
        // Asked after sqlite3_column_text, which may convert the value: the length is then that of
        // the UTF-8 text. Using it keeps zero bytes inside the text.
        const int length = sqlite3_column_bytes(stmt_, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }

private:
    void check(int code, std::string_view what) const {
        if (code != SQLITE_OK) throw StorageError(std::string(what) + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : impl_(std::make_unique<SqliteStatement>(db, sql)) {}

// With statements still unfinalized, sqlite3_close_v2 puts off the real close until the last of
// them is gone, where sqlite3_close would refuse.
void SqliteDatabase::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file, std::span<const std::string_view> migrations)
    : path_(file), lock_(std::make_shared<const DataLock>(lock_file_for(prepared(file)))) {
    open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    migrate(migrations);  // the data lock keeps other processes out
    // Comes last: until now check_file() has had nothing to compare with and lets everything pass.
    identity_.emplace(path_, true);
}

SqliteDatabase::SqliteDatabase(const SqliteDatabase& opened, Reader) : path_(opened.path_), lock_(opened.lock_) {
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
    open(SQLITE_OPEN_READWRITE);  // the -shm file is written by readers too
    execute("PRAGMA query_only = ON");
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::reader_of(const SqliteDatabase& opened) {
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(opened, Reader{}));
}

void SqliteDatabase::open(int flags) {
    // Memory statistics cost one process-wide mutex on every allocation, which the readers
    // would queue on; nothing reads them. Set before the library's first use, or not at all.
    static std::once_flag library;
    std::call_once(library, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
    db_.reset(raw);  // a failed open still hands back a handle that must be closed
    if (code != SQLITE_OK) {
        // SQLite leaves the handle null when it cannot allocate one; the text then comes from the
        // code alone.
        throw StorageError("cannot open database " + path_.string() + ": " +
                           (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code)));
    }
    configure();
}

void SqliteDatabase::check_file() const {
    if (!identity_) return;
    if (auto fault = identity_->fault())
        throw StorageUnavailable(fault->kind, "Storage unavailable: " + fault->message);
}

SqliteDatabase::~SqliteDatabase() = default;

void SqliteDatabase::execute(std::string_view sql) {
    // sqlite3_exec needs a zero-terminated string. It runs all the statements in it, separated by
    // semicolons.
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the next line frees SQLite's message.
        std::string error = message != nullptr ? message : sqlite3_errmsg(db_.get());
        sqlite3_free(message);
        throw StorageError(error);
    }
}

std::unique_ptr<StatementImpl> SqliteDatabase::prepare(std::string_view sql) {
    return std::make_unique<SqliteStatement>(db_.get(), sql);
}

std::int64_t SqliteDatabase::changes() const { return sqlite3_changes(db_.get()); }

void SqliteDatabase::begin(TransactionMode mode) {
    // IMMEDIATE takes the write lock at once, so a writer never fails half-way on a busy file.
    if (mode == TransactionMode::write) check_file();
    execute(mode == TransactionMode::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    // Set only after BEGIN has succeeded; commit() relies on it to know whether the file must be
    // checked again.
    writing_ = mode == TransactionMode::write;
}

void SqliteDatabase::commit() {
    // The file may have gone while the transaction ran; the caller then rolls it back.
    if (writing_) check_file();
    execute("COMMIT");
    // When the check or COMMIT throws, this stays true until rollback(), so another commit()
    // checks the file again.
    writing_ = false;
}

void SqliteDatabase::rollback() noexcept {
    writing_ = false;
    // Some failures, such as a full disk, make SQLite roll back by itself. Autocommit is then on
    // again and there is no transaction left to end.
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteDatabase::configure() {
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    Statement journal(*this, "PRAGMA journal_mode = WAL");
    if (!journal.step() || journal.column_text(0) != "wal") {
        throw StorageError("database " + path_.string() + " cannot use a write-ahead log");
    }
    // Both settings belong to the connection, not to the file, so every open sets them, readers
    // included.
    execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    Statement foreign_keys(*this, "PRAGMA foreign_keys");
    if (!foreign_keys.step() || foreign_keys.column_int64(0) != 1) {
        throw StorageError("this SQLite cannot enforce foreign keys");
    }
}

}  // namespace moradune::server::storage
