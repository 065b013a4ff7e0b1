#pragma once

#include "storage/database.hpp"
#include "storage/migrations.hpp"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace moradune::server::storage {

// One libpq connection. Every value goes as a typed parameter of a prepared statement.
// Write transactions of one user are serialised with a transaction-scoped advisory lock;
// notifications go out with pg_notify and so leave only when the transaction commits.
// BEGIN, the user lock and the statements run later wait and go out in one pipeline with the
// next statement or the COMMIT, so they cost no round trip of their own (the server still runs
// them in order, so a statement's snapshot is taken once the lock is held).
class PostgresDatabase final : public Database {
public:
    // `url` is a libpq connection URI (postgresql://...). With `migrate`, brings the schema up
    // to date first, under a session advisory lock so that instances starting together take
    // turns. Throws StorageError when the server cannot be reached or a migration fails.
    PostgresDatabase(const std::string& url, bool migrate,
                     std::span<const std::string_view> migrations = schema_migrations());
    ~PostgresDatabase() override;

    Dialect dialect() const noexcept override { return Dialect::postgresql; }
    std::string describe() const override { return description_; }
    void execute(std::string_view sql) override;
    std::unique_ptr<StatementImpl> prepare(std::string_view sql) override;
    std::int64_t changes() const override { return changes_; }
    void begin(TransactionMode mode) override;
    void commit() override;
    void commit_unwritten() override;
    void rollback() noexcept override;
    void lock_user(const std::string& user_id) override;
    void notify(std::string_view payload) override;

    // The name of the prepared statement for this text and these parameter types.
    const std::string& prepared(const std::string& sql, const std::string& types, int count, const unsigned* oids);
    // Runs the prepared statement after whatever waits; throws StorageError on a failure.
    pg_result* run_prepared(const std::string& name, const std::vector<const char*>& values);
    // Where a statement run later finds its result once its round trip has been made.
    struct Pending {
        pg_result* result = nullptr;
        ~Pending();
    };
    // Queues the prepared statement for the next round trip; its result lands in `pending`.
    void run_prepared_later(const std::string& name, std::vector<std::optional<std::string>> values,
                            std::shared_ptr<Pending> pending);
    // Sends whatever waits.
    void flush();
    pg_conn* handle() const noexcept { return conn_.get(); }
    void record_changes(std::int64_t rows) { changes_ = rows; }
    // After a failure: a connection the server dropped (a restart, a terminated backend) is
    // opened again, so that the next statement works; the failed one stays failed.
    void recover(bool broken = false) noexcept;

    // The channel every instance listens on.
    static constexpr const char* kChannel = "moradune_commits";

private:
    struct Closer {
        void operator()(pg_conn* conn) const noexcept;
    };

    void configure();
    // Sends what waits, with the statement `name` (when given) last, in one pipeline.
    pg_result* pipeline(const std::string* name, const std::vector<const char*>& values);
    // Sends what waits in one pipeline, returning before its answers (commit_unwritten).
    void send_unawaited();
    // Reads the answers of what send_unawaited() sent, before the connection is used again.
    void settle() noexcept;

    struct Deferred {
        std::string sql;  // the statement's text, or the name of a prepared one
        std::vector<std::optional<std::string>> values;
        bool prepared = false;
        std::shared_ptr<Pending> pending;
    };

    std::unique_ptr<pg_conn, Closer> conn_;
    std::string description_;
    std::map<std::string, std::string> prepared_;
    std::vector<Deferred> deferred_;
    std::int64_t changes_ = 0;
    std::size_t unread_ = 0;  // commands sent without waiting, whose answers are still to read
};

// Opens a connection for listening (or anything outside the pool); the URL as above.
std::unique_ptr<pg_conn, void (*)(pg_conn*)> connect_postgres(const std::string& url, const char* application_name);

}  // namespace moradune::server::storage
