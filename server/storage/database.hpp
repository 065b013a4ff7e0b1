#pragma once

#include "storage/storage_error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace moradune::server::storage {

enum class Dialect { sqlite, postgresql };

// One prepared statement of one connection; reached through Statement.
class StatementImpl {
public:
    virtual ~StatementImpl() = default;
    virtual void bind_text(int index, std::string_view text) = 0;
    virtual void bind_int64(int index, std::int64_t number) = 0;
    virtual void bind_real(int index, double number) = 0;
    virtual void bind_null(int index) = 0;
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual int column_count() const = 0;
    virtual std::int64_t column_int64(int column) const = 0;
    virtual std::string column_text(int column) const = 0;
    virtual double column_real(int column) const = 0;
    virtual bool column_is_null(int column) const = 0;
    // Queues the bound statement to go to the server with the connection's next round trip;
    // false where statements run one at a time (then step() runs it).
    virtual bool run_later() { return false; }
};

// One connection to the service's data, SQLite or PostgreSQL. Handlers write their SQL once,
// with "?N" parameters, for both; the few differences live in storage/dialect.*.
class Database {
public:
    enum class TransactionMode { read, write };

    virtual ~Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    virtual Dialect dialect() const noexcept = 0;
    // The data's address without secrets, for messages.
    virtual std::string describe() const = 0;

    // For statements without values, such as schema changes; values go through Statement.
    virtual void execute(std::string_view sql) = 0;
    virtual std::unique_ptr<StatementImpl> prepare(std::string_view sql) = 0;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    virtual std::int64_t changes() const = 0;

    virtual void begin(TransactionMode mode) = 0;
    virtual void commit() = 0;
    // Ends a transaction that wrote nothing: where the storage can, the answer is not waited
    // for (the connection reads it before its next statement).
    virtual void commit_unwritten() { commit(); }
    // Rolls back the open transaction, if there is one.
    virtual void rollback() noexcept = 0;

    // Inside a write transaction: waits until no other transaction, of any instance, writes
    // the user's records, and holds that until the transaction ends.
    virtual void lock_user(const std::string& user_id) = 0;
    // Inside a write transaction: delivered to every instance listening on the same data
    // when the transaction commits, and dropped when it rolls back.
    virtual void notify(std::string_view payload) = 0;

    int schema_version();
    std::optional<std::string> meta(std::string_view key);
    void set_meta(std::string_view key, std::string_view value);
    // Stores `value` unless the key has one; answers the value kept, so that instances
    // starting together agree on it.
    std::string meta_or_insert(std::string_view key, std::string_view value);

protected:
    Database() = default;
    // Brings the schema up to date, one migration per transaction; the caller holds
    // whatever keeps other processes out meanwhile.
    void migrate(std::span<const std::string_view> migrations);
};

}  // namespace moradune::server::storage
