#include "storage/database.hpp"
#include "storage/statement.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace {

using namespace moradune::server::storage;

bool has_table(const Database& db, std::string_view name) {
    Statement query(db.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.bind(1, name);
    return query.step();
}

std::string pragma(const Database& db, std::string_view name) {
    Statement query(db.handle(), "PRAGMA " + std::string(name));
    return query.step() ? query.column_text(0) : std::string();
}

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const StorageError& error) {
        return error.what();
    }
    return {};
}

TEST(Storage, OpeningCreatesAPrivateDirectoryAndConfiguresTheConnection) {
    TempDir dir;
    const auto file = dir / "a/b/moradune.db";
    const Database db(file);
    struct stat info{};
    ASSERT_EQ(stat((dir / "a/b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(pragma(db, "journal_mode"), "wal");
    EXPECT_EQ(pragma(db, "foreign_keys"), "1");
    EXPECT_EQ(db.schema_version(), static_cast<int>(schema_migrations().size()));
    EXPECT_TRUE(has_table(db, "meta"));
}

TEST(Storage, MigrationsApplyOnceAndOnlyTheNewOnes) {
    TempDir dir;
    const auto file = dir / "m.db";
    // Each migration fails if it runs a second time.
    const std::array<std::string_view, 3> migrations{"CREATE TABLE a (x)", "CREATE TABLE b (y)", "CREATE TABLE c (z)"};
    { EXPECT_EQ(Database(file, std::span(migrations).first(2)).schema_version(), 2); }
    { EXPECT_EQ(Database(file, std::span(migrations).first(2)).schema_version(), 2); }
    const Database db(file, migrations);
    EXPECT_EQ(db.schema_version(), 3);
    EXPECT_TRUE(has_table(db, "c"));
}

TEST(Storage, AFailedMigrationLeavesNothingBehind) {
    TempDir dir;
    const auto file = dir / "m.db";
    const std::array<std::string_view, 2> migrations{"CREATE TABLE a (x)",
                                                     "CREATE TABLE b (y); INSERT INTO missing VALUES (1);"};
    const auto message = error_of([&] { Database db(file, migrations); });
    EXPECT_NE(message.find("migration to schema version 2 failed"), std::string::npos) << message;
    EXPECT_NE(message.find("no such table: missing"), std::string::npos) << message;

    const Database db(file, std::span(migrations).first(1));
    EXPECT_EQ(db.schema_version(), 1);
    EXPECT_FALSE(has_table(db, "b"));
}

TEST(Storage, ASchemaNewerThanTheProgramIsRefused) {
    TempDir dir;
    const auto file = dir / "m.db";
    const std::array<std::string_view, 2> migrations{"CREATE TABLE a (x)", "CREATE TABLE b (y)"};
    { Database db(file, migrations); }
    const auto message = error_of([&] { Database db(file, std::span(migrations).first(1)); });
    EXPECT_NE(message.find("has schema version 2, newer than this program's 1"), std::string::npos) << message;
}

TEST(Storage, ForeignKeysAreEnforced) {
    TempDir dir;
    const std::array<std::string_view, 1> migrations{
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (parent INTEGER NOT NULL REFERENCES parent (id));"};
    Database db(dir / "fk.db", migrations);
    EXPECT_NE(error_of([&] { db.execute("INSERT INTO child VALUES (42)"); }).find("FOREIGN KEY"), std::string::npos);
}

TEST(Storage, MetaValuesTravelAsBoundValues) {
    TempDir dir;
    Database db(dir / "meta.db");
    const std::string tricky = "it's \"x\"'); DROP TABLE meta; --";
    db.set_meta("k", tricky);
    db.set_meta("k", tricky + "!");
    EXPECT_EQ(db.meta("k"), tricky + "!");
    EXPECT_FALSE(db.meta("absent"));
    EXPECT_TRUE(has_table(db, "meta"));
}

TEST(Storage, ASecondOpenerOfTheSameDataIsRefusedUntilTheFirstCloses) {
    TempDir dir;
    const auto file = dir / "locked.db";
    {
        const Database first(file);
        const auto message = error_of([&] { Database second(file); });
        EXPECT_NE(message.find("is in use by process " + std::to_string(getpid())), std::string::npos) << message;

        // Another process is refused alike.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                Database other(file);
                _exit(0);
            } catch (const StorageError&) {
                _exit(3);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    EXPECT_NO_THROW(Database again(file));
}

}  // namespace
