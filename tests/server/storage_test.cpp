/*
 * Exercises the storage layer on whichever backend the run is configured for: opening and
 * migrating, bound values, transactions, pooling and the rewriting of SQL for PostgreSQL. Shared
 * behaviour goes through one helper that opens the test's data on either backend, and tests tied
 * to one backend skip themselves on the other. The pool tests create a small table through the
 * writer and compare the rows readers see with what has been committed. The temporary directory is
 * declared first in a test, so it is destroyed after the connections that use it.
 */
#include "storage/dialect.hpp"
#include "storage/pool.hpp"
#include "storage/postgres_database.hpp"
#include "storage/sqlite_database.hpp"
#include "storage/statement.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>

namespace {

using namespace moradune::server::storage;
using moradune::testing::TestDatabase;
using moradune::testing::testing_postgres;

// The test's data opened with `migrations`, on the storage the tests run on.
std::unique_ptr<Database> open(const TestDatabase& data, std::span<const std::string_view> migrations) {
    if (testing_postgres()) return std::make_unique<PostgresDatabase>(data.url(), true, migrations);
    // The SQLite constructor takes a plain file path, so the seven characters of "sqlite:" are cut
    // off the URL.
    return std::make_unique<SqliteDatabase>(data.url().substr(std::string("sqlite:").size()), migrations);
}

// Looks the name up in the backend's own catalogue; a returned row means the table exists.
bool has_table(Database& db, std::string_view name) {
    Statement query(db, db.dialect() == Dialect::sqlite
                            ? "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"
                            : "SELECT 1 FROM information_schema.tables WHERE table_name = ?1");
    query.bind(1, name);
    return query.step();
}

std::string pragma(Database& db, std::string_view name) {
    Statement query(db, "PRAGMA " + std::string(name));
    return query.step() ? query.column_text(0) : std::string();
}

// Gives the message of the StorageError that `action` throws, or an empty string when it succeeds,
// so a comparison with "" tells whether it failed. Other exception types pass through and fail the
// test.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const StorageError& error) {
        return error.what();
    }
    return {};
}

// Runs the opening in a child process: whether it was refused there with a StorageError.
bool refused_in_another_process(const std::function<void()>& open) {
    // The child leaves through _exit, which skips static destructors, exit handlers and buffered
    // output copied from the parent; running them twice would disturb the parent's test run. Exit
    // status 3 reports a refusal, 0 a successful opening.
    const pid_t child = fork();
    if (child == 0) {
        try {
            open();
            _exit(0);
        } catch (const StorageError&) {
            _exit(3);
        }
    }
    int status = 0;
    // A failed fork or a child killed by a signal gives false, so a crash cannot pass for a
    // refusal.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper function
// it would leave just the helper and the test body would run on.
#define SQLITE_ONLY() \
    if (testing_postgres()) GTEST_SKIP() << "a SQLite file's own behaviour"

TEST(Storage, OpeningCreatesAPrivateDirectoryAndConfiguresTheConnection) {
    SQLITE_ONLY();
    TempDir dir;
    const auto file = dir / "a/b/moradune.db";
    SqliteDatabase db(file);
    struct stat info {};
    ASSERT_EQ(stat((dir / "a/b").c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(pragma(db, "journal_mode"), "wal");
    EXPECT_EQ(pragma(db, "foreign_keys"), "1");
    // The version is the number of migrations applied, so a new entry in the list needs no change
    // here.
    EXPECT_EQ(db.schema_version(), static_cast<int>(schema_migrations().size()));
    EXPECT_TRUE(has_table(db, "meta"));
}

TEST(Storage, TheWholeSchemaApplies) {
    TempDir dir;
    const TestDatabase data(dir / "m.db", true);
    const auto db = open(data, schema_migrations());
    EXPECT_EQ(db->schema_version(), static_cast<int>(schema_migrations().size()));
    for (const char* table : {"meta", "users", "tasks", "recurring_rules", "mutation_results"})
        EXPECT_TRUE(has_table(*db, table)) << table;
}

TEST(Storage, MigrationsApplyOnceAndOnlyTheNewOnes) {
    TempDir dir;
    const TestDatabase data(dir / "m.db", true);
    // Each migration fails if it runs a second time.
    const std::array<std::string_view, 3> migrations{"CREATE TABLE a (x TEXT)", "CREATE TABLE b (y TEXT)",
                                                     "CREATE TABLE c (z TEXT)"};
    // The returned database is a temporary that closes at the end of the statement, so the next
    // opening does not meet a connection still holding the data. The second opening must run
    // nothing, and the full list must then start at its third entry.
    EXPECT_EQ(open(data, std::span(migrations).first(2))->schema_version(), 2);
    EXPECT_EQ(open(data, std::span(migrations).first(2))->schema_version(), 2);
    const auto db = open(data, migrations);
    EXPECT_EQ(db->schema_version(), 3);
    EXPECT_TRUE(has_table(*db, "c"));
}

TEST(Storage, AFailedMigrationLeavesNothingBehind) {
    TempDir dir;
    const TestDatabase data(dir / "m.db", true);
    const std::array<std::string_view, 2> migrations{"CREATE TABLE a (x TEXT)",
                                                     "CREATE TABLE b (y TEXT); INSERT INTO missing VALUES (1);"};
    // The second migration creates b before its INSERT fails, so b exists inside the transaction
    // and has to vanish with it, while version 1 stays recorded.
    const auto message = error_of([&] { open(data, migrations); });
    EXPECT_NE(message.find("migration to schema version 2 failed"), std::string::npos) << message;
    EXPECT_NE(message.find(testing_postgres() ? "relation \"missing\" does not exist" : "no such table: missing"),
              std::string::npos)
        << message;

    // Had version 2 been recorded, this opening with a single migration would be refused as too
    // old a program.
    const auto db = open(data, std::span(migrations).first(1));
    EXPECT_EQ(db->schema_version(), 1);
    EXPECT_FALSE(has_table(*db, "b"));
}

TEST(Storage, ASchemaNewerThanTheProgramIsRefused) {
    TempDir dir;
    const TestDatabase data(dir / "m.db", true);
    const std::array<std::string_view, 2> migrations{"CREATE TABLE a (x TEXT)", "CREATE TABLE b (y TEXT)"};
    open(data, migrations);
    const auto message = error_of([&] { open(data, std::span(migrations).first(1)); });
    EXPECT_NE(message.find("has schema version 2, newer than this program's 1"), std::string::npos) << message;
}

TEST(Storage, InstancesStartingTogetherMigrateOnceInTurn) {
    if (!testing_postgres()) GTEST_SKIP() << "one process serves a SQLite file";
    TempDir dir;
    const TestDatabase data(dir / "m.db", true);
    std::vector<std::thread> instances;
    std::atomic<int> failures{0};
    // Four openers race on the same database. Without taking turns, two would run the same CREATE
    // TABLE and one would throw, which the counter records; it is atomic because the threads share
    // it.
    for (int i = 0; i < 4; ++i)
        instances.emplace_back([&] {
            try {
                open(data, schema_migrations());
            } catch (const StorageError&) {
                ++failures;
            }
        });
    for (auto& instance : instances) instance.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(open(data, schema_migrations())->schema_version(), static_cast<int>(schema_migrations().size()));
}

TEST(Storage, ForeignKeysAreEnforced) {
    TempDir dir;
    const TestDatabase data(dir / "fk.db", true);
    const std::array<std::string_view, 1> migrations{
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (parent INTEGER NOT NULL REFERENCES parent (id));"};
    const auto db = open(data, migrations);
    // No parent row 42 exists, so the insert has to be rejected by the constraint itself.
    auto message = error_of([&] { db->execute("INSERT INTO child VALUES (42)"); });
    // SQLite and PostgreSQL write "foreign key" in different case. The lambda takes unsigned char
    // because tolower is undefined for negative values, which bytes of non-ASCII text can be.
    std::transform(message.begin(), message.end(), message.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(message.find("foreign key"), std::string::npos) << message;
}

TEST(Storage, ValuesTravelAsBoundValuesOfTheirType) {
    TempDir dir;
    const TestDatabase data(dir / "meta.db");
    const auto db = data.open();
    // Holds a closing quote, a statement and both parameter notations: pasted into SQL instead of
    // bound, it would break the statement, drop the table or come back changed.
    const std::string tricky = "it's \"x\"'); DROP TABLE meta; -- ?1 $1";
    db->set_meta("k", tricky);
    db->set_meta("k", tricky + "!");
    EXPECT_EQ(db->meta("k"), tricky + "!");
    EXPECT_FALSE(db->meta("absent"));
    // An existing key keeps its value and the offered one is ignored; the next line shows the
    // absent key taking it.
    EXPECT_EQ(db->meta_or_insert("k", "other"), tricky + "!");
    EXPECT_EQ(db->meta_or_insert("new", "first"), "first");

    // Numbers, nulls and truth values read back alike from both storages.
    Statement row(*db, "SELECT ?1 + 1, ?2, CAST(?3 AS TEXT) IS NULL, '?4', ?1 = 41");
    // Parameters count from 1 and columns from 0. Parameter 1 is bound once and used twice: 2^40 +
    // 1 in column 0, too large for 32 bits, and the comparison with 41, false and read as 0, in
    // column 4. The quoted '?4' is text, so three binds are enough.
    row.bind(1, std::int64_t{1} << 40).bind_real(2, 0.1).bind_null(3);
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.column_int64(0), (std::int64_t{1} << 40) + 1);
    EXPECT_DOUBLE_EQ(row.column_real(1), 0.1);
    EXPECT_EQ(row.column_int64(2), 1);
    EXPECT_EQ(row.column_text(3), "?4");
    EXPECT_EQ(row.column_int64(4), 0);
    EXPECT_TRUE(has_table(*db, "meta"));
}

TEST(Storage, TransactionsCommitRollBackAndSurviveAFailedStatement) {
    TempDir dir;
    const TestDatabase data(dir / "tx.db");
    const auto db = data.open();
    const auto count = [&] {
        Statement rows(*db, "SELECT COUNT(*) FROM meta");
        rows.step();
        return rows.column_int64(0);
    };
    // Opening may already have put rows in meta, so the later checks are relative to this count.
    const auto before = count();
    // Nothing done: nothing to commit.
    db->begin(Database::TransactionMode::write);
    db->lock_user("someone");
    db->commit();
    // A failure inside a write transaction leaves nothing behind, and the connection works on.
    db->begin(Database::TransactionMode::write);
    db->lock_user("someone");
    db->set_meta("a", "1");
    EXPECT_NE(error_of([&] { Statement(*db, "INSERT INTO nowhere VALUES (1)").step(); }), "");
    // PostgreSQL refuses further statements in a transaction after one has failed, so the rollback
    // has to come before the connection is used again.
    db->rollback();
    EXPECT_EQ(count(), before);
    EXPECT_FALSE(db->meta("a"));
    // Even when the first statement of the transaction fails.
    db->begin(Database::TransactionMode::read);
    EXPECT_NE(error_of([&] { Statement(*db, "SELECT * FROM nowhere").step(); }), "");
    db->rollback();
    db->begin(Database::TransactionMode::write);
    // Proves that the connection is usable after a read transaction that failed at its first
    // statement.
    db->set_meta("b", "2");
    db->commit();
    EXPECT_EQ(db->meta("b"), "2");
    EXPECT_EQ(count(), before + 1);
}

TEST(Storage, ASecondOpenerOfTheSameDataIsRefusedUntilTheFirstCloses) {
    SQLITE_ONLY();
    TempDir dir;
    const auto file = dir / "locked.db";
    {
        // Holds the data until the end of this block; the opening after it succeeds because the
        // destructor has let go.
        const SqliteDatabase first(file);
        const auto message = error_of([&] { SqliteDatabase second(file); });
        // Holder and refused opener are the same process here, so the message must carry this
        // process's own id.
        EXPECT_NE(message.find("is in use by process " + std::to_string(getpid())), std::string::npos) << message;

        // Another process is refused alike.
        EXPECT_TRUE(refused_in_another_process([&] { SqliteDatabase other(file); }));
    }
    EXPECT_NO_THROW(SqliteDatabase again(file));
}

// A pool of one writer and readers on one SQLite file.
std::unique_ptr<Pool> sqlite_pool(const std::filesystem::path& file, std::size_t readers) {
    auto pool = open_pool("sqlite:" + file.string(), 1, readers);
    // The lease is a temporary, so the single writer connection is back in the pool before the
    // pool is handed to the test.
    pool->lease()->execute("CREATE TABLE counted (n INTEGER NOT NULL)");
    return pool;
}

std::int64_t rows_of(Database& db) {
    Statement count(db, "SELECT COUNT(*) FROM counted");
    count.step();
    return count.column_int64(0);
}

void insert_row(Database& db) {
    Statement insert(db, "INSERT INTO counted (n) VALUES (1)");
    insert.step();
}

TEST(StoragePool, ReadersReadAtOnceBesideAnOpenWriteAndCannotWrite) {
    SQLITE_ONLY();
    TempDir dir;
    constexpr std::size_t kReaders = 3;
    const auto pool = sqlite_pool(dir / "pool.db", kReaders);
    ASSERT_TRUE(pool->has_readers());

    auto writer = pool->lease();
    writer->begin(Database::TransactionMode::write);
    insert_row(*writer);
    // Every reader holds a read transaction at the same moment, while the write is open, and
    // none sees the uncommitted row.
    std::latch all_reading(kReaders);
    // Starts at -1 so that a reader that stored no count cannot pass for one that saw zero rows.
    // The threads write separate elements, which needs no lock.
    std::vector<std::int64_t> seen(kReaders, -1);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            auto reader = pool->read_lease();
            reader->begin(Database::TransactionMode::read);
            seen[i] = rows_of(*reader);
            // Waits with the read transaction still open. If readers shared a connection or had to
            // wait for the writer, the latch would stay closed and the test would hang instead of
            // passing.
            all_reading.arrive_and_wait();
        });
    }
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(seen, std::vector<std::int64_t>(kReaders, 0));
    writer->commit();
    writer.release();

    auto reader = pool->read_lease();
    EXPECT_EQ(rows_of(*reader), 1);
    // The refusal comes from the reader's connection, as the writer lease is already released; the
    // count after it shows that nothing was added.
    const auto refusal = error_of([&] { insert_row(*reader); });
    EXPECT_NE(refusal.find("readonly"), std::string::npos) << refusal;
    EXPECT_EQ(rows_of(*reader), 1);
}

// A refresh reads on a reader right after the commit it answers: it must see that commit.
TEST(StoragePool, AReaderStartedAfterACommitSeesIt) {
    SQLITE_ONLY();
    TempDir dir;
    const auto pool = sqlite_pool(dir / "pool.db", 4);
    constexpr std::int64_t kCommits = 300;
    std::atomic<std::int64_t> committed{0};
    std::atomic<int> stale{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                // Read before the transaction begins, which makes it a lower bound. With 41 noted
                // here, a count of 41 or 42 is right, since a commit may land in between, while 40
                // means a stale view.
                const std::int64_t at_least = committed;
                auto reader = pool->read_lease();
                reader->begin(Database::TransactionMode::read);
                if (rows_of(*reader) < at_least) ++stale;
                reader->commit();
            }
        });
    }
    for (std::int64_t i = 1; i <= kCommits; ++i) {
        auto writer = pool->lease();
        writer->begin(Database::TransactionMode::write);
        insert_row(*writer);
        writer->commit();
        // Published after the commit has returned. Set earlier, it could make a reader expect a
        // row that is not yet visible and report a false stale read.
        committed = i;
        auto reader = pool->read_lease();
        EXPECT_EQ(rows_of(*reader), i);
    }
    done = true;
    // The readers loop until `done` is set, so joining before that would block forever.
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(stale, 0);
}

TEST(StoragePool, OnePoolSharesItsDataLockAndKeepsOtherOpenersOut) {
    SQLITE_ONLY();
    TempDir dir;
    const auto file = dir / "pool.db";
    {
        const auto pool = sqlite_pool(file, 4);  // five connections, one lock
        const auto message = error_of([&] { open_pool("sqlite:" + file.string(), 1, 1); });
        EXPECT_NE(message.find("is in use by process " + std::to_string(getpid())), std::string::npos) << message;
        EXPECT_TRUE(refused_in_another_process([&] { open_pool("sqlite:" + file.string(), 1, 1); }));
        // The refused openings have left the pool's own connections working.
        EXPECT_EQ(rows_of(*pool->read_lease()), 0);
    }
    EXPECT_NO_THROW(open_pool("sqlite:" + file.string(), 1, 2));
}

TEST(StoragePool, PostgreSQLConnectionsAllReadAndWrite) {
    if (!testing_postgres()) GTEST_SKIP() << "PostgreSQL's pool";
    TempDir dir;
    const TestDatabase data(dir / "unused.db");
    // Asks for two connections and three readers, but gets two connections and no separate
    // readers, as the two checks below show.
    const auto pool = open_pool(data.url(), 2, 3);
    EXPECT_FALSE(pool->has_readers());
    EXPECT_EQ(pool->size(), 2u);
    auto reader = pool->read_lease();
    reader->begin(Database::TransactionMode::write);
    reader->execute("CREATE TABLE counted (n INTEGER NOT NULL)");
    insert_row(*reader);
    reader->commit();
    // The read lease is still held, so this count comes from the pool's second connection and
    // shows that the row was really committed.
    EXPECT_EQ(rows_of(*pool->lease()), 1);
}

// Numbered parameters change with their whole number, "?12" to "$12", while quoted text and a bare
// "?" stay. In the schema INTEGER widens to BIGINT and REAL to DOUBLE PRECISION, except inside the
// quoted default; STRICT and WITHOUT ROWID are SQLite table options and are dropped.
TEST(Dialect, PostgresTextKeepsQuotedTextAndTurnsTheSchemaTypes) {
    EXPECT_EQ(dialect::postgres_parameters("SELECT ?1, '?2', \"a?3\" FROM t WHERE x = ?12 AND y = ?"),
              "SELECT $1, '?2', \"a?3\" FROM t WHERE x = $12 AND y = ?");
    EXPECT_EQ(
        dialect::postgres_schema("CREATE TABLE t (\n  n INTEGER NOT NULL,\n  r REAL,\n  s TEXT DEFAULT 'INTEGER'\n) "
                                 "STRICT, WITHOUT ROWID;\nCREATE TABLE u (x INTEGER) STRICT;"),
        "CREATE TABLE t (\n  n BIGINT NOT NULL,\n  r DOUBLE PRECISION,\n  s TEXT DEFAULT 'INTEGER'\n);\n"
        "CREATE TABLE u (x BIGINT);");
}

}  // namespace
