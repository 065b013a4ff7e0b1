/*
 * Runs SQL over one libpq connection while saving round trips. A PostgresStatement collects its
 * parameters as text, gets a server-side prepared name from prepared(), and either runs at once
 * through run_prepared() or joins deferred_ for later. pipeline() sends that queue in order, with
 * the current statement last, and hands each queued statement its result through a shared Pending.
 * A COMMIT sent by commit_unwritten() leaves its answers unread, so settle() must read them before
 * the connection is used again. Failures go through recover(), which empties the queue and reopens
 * a lost connection.
 */
#include "storage/postgres_database.hpp"

#include "storage/dialect.hpp"
#include "storage/statement.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace moradune::server::storage {
namespace {

// Type OIDs of the parameters (pg_type.h).
constexpr unsigned kText = 25;
constexpr unsigned kInt8 = 20;
constexpr unsigned kFloat8 = 701;
// OID 0 leaves the type for the server to infer from the statement.
constexpr unsigned kUnknown = 0;

// Any fixed number, the same in every instance.
constexpr std::int64_t kMigrationLock = 0x6d6f7261'64756e65;  // "moradune"
// Limit on the prepared statements kept in one session; prepared() drops the whole set on reaching
// it.
constexpr std::size_t kMaxPrepared = 512;

struct ResultFree {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Prefers the result's own message and falls back to the connection's, which is where errors
// without a result are found. Trailing newlines are cut so the text fits inside an exception
// message.
std::string error_of(pg_conn* conn, const PGresult* result) {
    std::string message = result != nullptr ? PQresultErrorMessage(result) : "";
    if (message.empty()) message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// Takes ownership of `raw` at once, so it is freed on the throwing path too. A null result, which
// libpq gives when it could not send or ran out of memory, counts as a fatal error.
Result checked(pg_conn* conn, PGresult* raw, std::string_view what) {
    Result result(raw);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw StorageError(std::string(what) + ": " + error_of(conn, result.get()));
    return result;
}

// Replaces libpq's default processor, which prints notices to stderr.
void quiet_notice(void*, const char*) {}

class PostgresStatement final : public StatementImpl {
public:
    PostgresStatement(PostgresDatabase& db, std::string_view sql) : db_(db), sql_(dialect::postgres_parameters(sql)) {}

    void bind_text(int index, std::string_view text) override { set(index, std::string(text), kText); }
    void bind_int64(int index, std::int64_t number) override { set(index, std::to_string(number), kInt8); }
    void bind_real(int index, double number) override {
        // The shortest form that reads back as the same double needs at most 24 characters, so the
        // buffer suffices.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, number).ptr;  // shortest exact form
        set(index, std::string(text, end), kFloat8);
    }
    void bind_null(int index) override { set(index, std::nullopt, kUnknown); }

    // The first call runs the statement, or collects its result if it was run later; each further
    // call moves one row on. A command without rows returns false at once, and stepping past the
    // end does not run it again.
    bool step() override {
        if (pending_) collect();
        else if (!result_) run();
        else ++row_;
        return row_ < PQntuples(result_.get());
    }
    // Forgets the bound values as well as the result, so parameters must be bound again before the
    // next run.
    void reset() override {
        pending_.reset();
        result_.reset();
        values_.clear();
        types_.clear();
        row_ = 0;
    }

    int column_count() const override { return result_ ? PQnfields(result_.get()) : 0; }
    std::int64_t column_int64(int column) const override {
        const std::string_view text = value(column);
        if (text == "t") return 1;  // booleans come as t/f
        if (text == "f" || text.empty()) return 0;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Text that is not entirely an integer is read as a real and truncated: for "12.5" parsing
        // stops at the point, and the result is 12.
        if (error != std::errc() || end != text.data() + text.size())
            return static_cast<std::int64_t>(column_real(column));
        return number;
    }
    std::string column_text(int column) const override { return std::string(value(column)); }
    double column_real(int column) const override {
        const std::string text(value(column));
        return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
    }
    bool column_is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }

    // The queue gets its own copy of the values and shares the Pending, so this statement may be
    // destroyed before the round trip. Preparing the name may still cost a round trip here.
    bool run_later() override {
        pending_ = std::make_shared<PostgresDatabase::Pending>();
        db_.run_prepared_later(name(), values_, pending_);
        return true;
    }

private:
    void set(int index, std::optional<std::string> text, unsigned type) {
        // Parameters count from 1, and the protocol carries their number in 16 bits, hence 65535.
        if (index < 1 || index > 65535) throw StorageError("cannot bind parameter " + std::to_string(index));
        const auto at = static_cast<std::size_t>(index);
        // Parameters may be bound in any order. Binding 3 first grows both vectors to 3 and leaves
        // 1 and 2 as nulls of unknown type until they are set.
        if (values_.size() < at) {
            values_.resize(at);
            types_.resize(at, kUnknown);
        }
        values_[at - 1] = std::move(text);
        types_[at - 1] = type;
    }

    const std::string& name() {
        std::string signature;
        // Text followed by an integer gives "25,20,". The types are part of the key because a
        // prepared statement has fixed parameter types, so the same SQL bound with a null in place
        // of a number is prepared separately.
        for (const unsigned type : types_) signature += std::to_string(type) + ',';
        return db_.prepared(sql_, signature, static_cast<int>(types_.size()), types_.data());
    }

    void run() {
        const std::string& prepared = name();
        std::vector<const char*> values;
        values.reserve(values_.size());
        // These pointers borrow from values_, which must stay unchanged until the call returns; a
        // null pointer sends SQL NULL.
        for (const auto& value : values_) values.push_back(value ? value->c_str() : nullptr);
        answered(db_.run_prepared(prepared, values));
    }

    // The result of the round trip that took the statement run later.
    void collect() {
        const auto pending = std::move(pending_);
        // Still empty means that no round trip has taken the statement yet, so one is made now. If
        // the queue was dropped meanwhile, for example by rollback(), flush() brings nothing and
        // the next line throws.
        if (pending->result == nullptr) db_.flush();
        if (pending->result == nullptr) throw StorageError("statement failed: its transaction ended first");
        // The exchange leaves null behind, so the Pending's destructor does not free the result a
        // second time.
        answered(std::exchange(pending->result, nullptr));
    }

    void answered(PGresult* result) {
        result_.reset(result);
        // PQcmdTuples gives the count as text, such as "3" after inserting three rows, and an
        // empty string for commands without one, which is recorded as 0. A statement run later
        // updates the count only once its result is collected.
        const char* rows = PQcmdTuples(result_.get());
        db_.record_changes(rows != nullptr && *rows != '\0' ? std::atoll(rows) : 0);
        row_ = 0;
    }

    std::string_view value(int column) const {
        if (!result_ || column < 0 || column >= PQnfields(result_.get()))
            throw StorageError("no column " + std::to_string(column));
        return {PQgetvalue(result_.get(), row_, column),
                static_cast<std::size_t>(PQgetlength(result_.get(), row_, column))};
    }

    PostgresDatabase& db_;
    std::string sql_;
    std::vector<std::optional<std::string>> values_;
    std::vector<unsigned> types_;
    Result result_;
    std::shared_ptr<PostgresDatabase::Pending> pending_;  // run later, not yet read
    int row_ = 0;
};

// A stable 64-bit number for a user's lock (FNV-1a); a collision only makes two users wait
// for each other.
std::int64_t lock_key(std::string_view user_id) {
    // The arithmetic is unsigned so that overflow wraps modulo 2^64; the final cast only
    // reinterprets the bits, as advisory lock keys are signed. Instances must compute the same
    // number for a user, or their locks would not exclude each other.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : user_id) hash = (hash ^ c) * 0x100000001b3ULL;
    return static_cast<std::int64_t>(hash);
}

}  // namespace

std::unique_ptr<pg_conn, void (*)(pg_conn*)> connect_postgres(const std::string& url, const char* application_name) {
    const char* keys[] = {"dbname", "application_name", "connect_timeout", nullptr};
    const char* values[] = {url.c_str(), application_name, "10", nullptr};
    // expand_dbname: the URL's own settings come first, the ones after it fill in.
    std::unique_ptr<pg_conn, void (*)(pg_conn*)> conn(PQconnectdbParams(keys, values, 1), PQfinish);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        throw StorageError("cannot connect to PostgreSQL: " +
                           (conn ? error_of(conn.get(), nullptr) : std::string("out of memory")));
    }
    PQsetNoticeProcessor(conn.get(), quiet_notice, nullptr);
    return conn;
}

// Defined here because the header only forward-declares pg_conn.
void PostgresDatabase::Closer::operator()(pg_conn* conn) const noexcept { PQfinish(conn); }

PostgresDatabase::PostgresDatabase(const std::string& url, bool migrate_schema,
                                   std::span<const std::string_view> migrations) {
    auto conn = connect_postgres(url, "moradune");
    conn_.reset(conn.release());
    description_ = std::string("postgresql database ") + PQdb(conn_.get()) + " on " + PQhost(conn_.get()) + ":" +
                   PQport(conn_.get());
    configure();
    if (!migrate_schema) return;
    // Waits until no other session holds the lock. It belongs to the session, not to a
    // transaction, so it stays held across the commits of the migrations and has to be released
    // explicitly before the connection goes into use.
    Statement lock(*this, "SELECT pg_advisory_lock(?1)");
    lock.bind(1, kMigrationLock);
    lock.step();
    try {
        migrate(migrations);
    } catch (...) {
        try {
            execute("SELECT pg_advisory_unlock_all()");
        } catch (const StorageError&) {
        }
        throw;
    }
    execute("SELECT pg_advisory_unlock_all()");
}

PostgresDatabase::~PostgresDatabase() = default;

// A session setting, so recover() applies it again after reopening the connection.
void PostgresDatabase::configure() { execute("SET client_min_messages = warning"); }

// Drops the queue, since its statements belonged to the work that failed. `broken` forces a reopen
// even when libpq still reports a good connection, for when the protocol state is in doubt.
// settle() may call back here, but it has set unread_ to 0 by then, so the recursion ends.
void PostgresDatabase::recover(bool broken) noexcept {
    deferred_.clear();
    settle();
    if (!broken && PQstatus(conn_.get()) != CONNECTION_BAD) return;
    prepared_.clear();  // they went with the server's session
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) != CONNECTION_OK) return;  // the next failure tries again
    try {
        configure();
    } catch (const StorageError&) {
    }
}

pg_result* PostgresDatabase::run_prepared(const std::string& name, const std::vector<const char*>& values) {
    // Comes first because libpq refuses synchronous calls such as PQexecPrepared while the
    // connection is still in pipeline mode.
    settle();
    try {
        // With BEGIN or a lock waiting, the statement joins them in one round trip; otherwise a
        // plain call is enough.
        if (!deferred_.empty()) return pipeline(&name, values);
        return checked(conn_.get(),
                       PQexecPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()), values.data(),
                                      nullptr, nullptr, 0),
                       "statement failed")
            .release();
    } catch (const StorageError&) {
        recover();
        throw;
    }
}

PostgresDatabase::Pending::~Pending() { PQclear(result); }

// Nothing is sent here. An error in the statement therefore surfaces at the next flush, commit or
// statement, not at this call.
void PostgresDatabase::run_prepared_later(const std::string& name, std::vector<std::optional<std::string>> values,
                                          std::shared_ptr<Pending> pending) {
    deferred_.push_back({name, std::move(values), true, std::move(pending)});
}

void PostgresDatabase::flush() {
    if (deferred_.empty()) return;
    try {
        PQclear(pipeline(nullptr, {}));
    } catch (const StorageError&) {
        recover();
        throw;
    }
}

// Sends only the text of each entry, without parameters, so it suits a queue of plain commands;
// commit_unwritten() checks that before calling.
void PostgresDatabase::send_unawaited() {
    pg_conn* conn = conn_.get();
    bool sent = PQenterPipelineMode(conn) == 1;
    for (const auto& waiting : deferred_)
        sent = sent && PQsendQueryParams(conn, waiting.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    // settle() needs the number of commands to know how many answers precede the sync.
    unread_ = deferred_.size();
    deferred_.clear();
    // Without the sync the server would not be made to flush its answers, and settle() would have
    // no end mark to read up to.
    if (!sent || PQpipelineSync(conn) != 1) {
        unread_ = 0;
        recover(true);
        throw StorageError("statement failed: " + error_of(conn, nullptr));
    }
}

// Cheap when nothing is outstanding, so callers invoke it unconditionally. It reads one answer per
// command and then the sync, and leaves pipeline mode so that ordinary calls work again.
void PostgresDatabase::settle() noexcept {
    if (unread_ == 0) return;
    pg_conn* conn = conn_.get();
    bool ok = true;
    for (; unread_ > 0; --unread_) {
        Result result(PQgetResult(conn));
        ok = ok && result && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
        while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
    }
    Result sync(PQgetResult(conn));
    ok = ok && sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    // A transaction that wrote nothing loses nothing when its COMMIT failed; a connection in
    // doubt is opened again.
    if (PQexitPipelineMode(conn) != 1 || !ok) recover(true);
}

pg_result* PostgresDatabase::pipeline(const std::string* name, const std::vector<const char*>& values) {
    settle();
    // The queue is taken out before sending, so a failure cannot leave entries behind to be sent
    // twice. The local copy keeps the texts, values and Pendings alive until the answers are read.
    const auto deferred = std::move(deferred_);
    deferred_.clear();
    pg_conn* conn = conn_.get();
    if (PQenterPipelineMode(conn) != 1) throw StorageError("statement failed: " + error_of(conn, nullptr));
    bool sent = true;
    // `sent` turns false at the first failure and short-circuits the remaining sends, so later
    // commands do not go out without the earlier ones.
    for (const auto& waiting : deferred) {
        std::vector<const char*> texts;
        for (const auto& value : waiting.values) texts.push_back(value ? value->c_str() : nullptr);
        const int count = static_cast<int>(texts.size());
        sent = sent && (waiting.prepared
                            ? PQsendQueryPrepared(conn, waiting.sql.c_str(), count, texts.data(), nullptr, nullptr, 0)
                            : PQsendQueryParams(conn, waiting.sql.c_str(), count, nullptr, texts.data(), nullptr,
                                                nullptr, 0)) == 1;
    }
    if (name != nullptr)
        sent = sent && PQsendQueryPrepared(conn, name->c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                           nullptr, 0) == 1;
    sent = sent && PQpipelineSync(conn) == 1;
    std::string error = sent ? "" : error_of(conn, nullptr);
    Result last;
    if (sent) {
        // One result and a null per command, then the sync; a failure aborts the ones after it.
        const std::size_t commands = deferred.size() + (name != nullptr ? 1 : 0);
        // With BEGIN, a user lock and one queued statement waiting, plus a named one, there are 4
        // commands; i = 2 fills the queued statement's Pending and i = 3 becomes the return value.
        for (std::size_t i = 0; i < commands; ++i) {
            Result result(PQgetResult(conn));
            const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
            // Queued selects, such as the advisory lock, answer with rows, so both statuses mean
            // success.
            const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            // Keeps only the first error: the commands after it report just that the pipeline was
            // aborted, which would hide the cause.
            if (!ok && error.empty()) error = error_of(conn, result.get());
            // Ownership moves to the Pending. A failed command leaves it null, and collect() turns
            // that into an error.
            if (ok && i < deferred.size() && deferred[i].pending) deferred[i].pending->result = result.release();
            if (i + 1 == commands) last = std::move(result);
            while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
        }
        Result sync(PQgetResult(conn));
        // Without the expected sync, answers and commands no longer match up, so the connection is
        // reopened instead of reused.
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
            if (error.empty()) error = error_of(conn, sync.get());
            recover(true);
            throw StorageError("statement failed: " + error);
        }
    }
    if (PQexitPipelineMode(conn) != 1) {
        recover(true);
        throw StorageError("statement failed: " + (error.empty() ? error_of(conn, nullptr) : error));
    }
    // Thrown only after the answers are drained and pipeline mode is left, so that the connection
    // can still take a ROLLBACK.
    if (!error.empty()) throw StorageError("statement failed: " + error);
    return last.release();
}

void PostgresDatabase::execute(std::string_view sql) {
    settle();
    try {
        // What waits goes first, so the SQL runs after a queued BEGIN or lock and inside its
        // transaction.
        if (!deferred_.empty()) pipeline(nullptr, {});
        checked(conn_.get(), PQexec(conn_.get(), std::string(sql).c_str()), "statement failed");
    } catch (const StorageError&) {
        recover();
        throw;
    }
}

std::unique_ptr<StatementImpl> PostgresDatabase::prepare(std::string_view sql) {
    return std::make_unique<PostgresStatement>(*this, sql);
}

// Looks the statement up by types and text, and prepares it on first use. PQprepare goes out on
// its own, ahead of a queued BEGIN, which does no harm because prepared statements belong to the
// session and not to a transaction.
const std::string& PostgresDatabase::prepared(const std::string& sql, const std::string& types, int count,
                                              const unsigned* oids) {
    const std::string key = types + '\n' + sql;
    if (const auto it = prepared_.find(key); it != prepared_.end()) return it->second;
    if (prepared_.size() >= kMaxPrepared) {
        // execute() first sends the queue, whose entries refer to prepared statements by name, and
        // only then drops the names on the server. Clearing the map before this would let new
        // statements take names still in use.
        execute("DEALLOCATE ALL");
        prepared_.clear();
    }
    // Names run from s0 upwards and start again after the map is cleared. A failed prepare is not
    // recorded, so its name is free for the next one.
    std::string name = "s" + std::to_string(prepared_.size());
    settle();
    try {
        checked(conn_.get(), PQprepare(conn_.get(), name.c_str(), sql.c_str(), count, oids),
                "cannot prepare statement");
    } catch (const StorageError&) {
        recover();
        throw;
    }
    return prepared_.emplace(key, std::move(name)).first->second;
}

// Only queued: a transaction in which nothing further runs costs the server nothing. The mode is
// ignored here.
void PostgresDatabase::begin(TransactionMode) { deferred_.push_back({"BEGIN", {}, false, nullptr}); }

void PostgresDatabase::commit() {
    // A transaction that never reached the server has nothing to commit.
    if (!deferred_.empty() && deferred_.front().sql == "BEGIN" &&
        std::none_of(deferred_.begin(), deferred_.end(), [](const Deferred& waiting) { return waiting.prepared; })) {
        deferred_.clear();
        return;
    }
    // What waits goes with the COMMIT: one round trip.
    deferred_.push_back({"COMMIT", {}, false, nullptr});
    flush();
}

// For a transaction that only read. It does not wait for the COMMIT's answer, so a failure there
// is not reported to the caller; settle() deals with it on the next use. A queue holding
// statements or values goes through commit() instead, where errors are thrown.
void PostgresDatabase::commit_unwritten() {
    const bool plain = std::none_of(deferred_.begin(), deferred_.end(), [](const Deferred& waiting) {
        return waiting.prepared || !waiting.values.empty();
    });
    if (!plain) return commit();
    if (!deferred_.empty() && deferred_.front().sql == "BEGIN") {
        deferred_.clear();
        return;
    }
    // send_unawaited() overwrites unread_, so earlier answers have to be read first.
    settle();
    deferred_.push_back({"COMMIT", {}, false, nullptr});
    send_unawaited();
}

void PostgresDatabase::rollback() noexcept {
    // Queued statements are discarded unsent. If BEGIN was among them, the server has no
    // transaction open and the idle check below saves the round trip.
    deferred_.clear();
    // Must precede the status check: until the answer to an unawaited COMMIT is read, libpq does
    // not know that the transaction has ended.
    settle();
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return;
    PQclear(PQexec(conn_.get(), "ROLLBACK"));
}

void PostgresDatabase::lock_user(const std::string& user_id) {
    // Written with $1 directly, as this entry bypasses PostgresStatement and its translation of
    // ?1. The cast gives the server the type, since no OIDs are sent with it. The lock is freed
    // when the transaction ends.
    deferred_.push_back(
        {"SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(lock_key(user_id))}, false, nullptr});
}

void PostgresDatabase::notify(std::string_view payload) {
    // Queued like other writes, so it travels with the COMMIT and a rollback() before then
    // discards it.
    Statement send(*this, "SELECT pg_notify(?1, ?2)");
    send.bind(1, std::string_view(kChannel)).bind(2, payload);
    send.execute_later();
}

}  // namespace moradune::server::storage
