#pragma once
// The storage the backend's tests run on. By default SQLite in a temporary directory; with
// MORADUNE_TEST_STORAGE=postgresql, a database of its own on a PostgreSQL server that the
// test binary starts once, on first use, from Debian's package (as the `postgres` user when
// run as root, since initdb and postgres refuse root) in a temporary directory, reached over
// a unix socket there, and stops at exit.

#include "storage/database.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace moradune::testing {

bool testing_postgres();

// One test's data. For PostgreSQL a fresh database with the schema applied (or none, with
// `empty`), dropped with the object; for SQLite the file `sqlite_file`.
class TestDatabase {
public:
    explicit TestDatabase(const std::filesystem::path& sqlite_file, bool empty = false);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // "sqlite:PATH" or "postgresql:///NAME?host=...".
    const std::string& url() const { return url_; }
    // A connection of its own, with the schema brought up to date.
    std::unique_ptr<server::storage::Database> open() const;

private:
    std::string url_;
    std::string name_;  // the PostgreSQL database
};

// Runs SQL on the test PostgreSQL server's maintenance database (to end connections, ...).
void postgres_admin(const std::string& sql);

}  // namespace moradune::testing
