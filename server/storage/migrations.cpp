#include "storage/migrations.hpp"

#include <array>

namespace moradune::server::storage {
namespace {

constexpr std::array<std::string_view, 2> kMigrations{
    R"sql(
CREATE TABLE meta (
  key   TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
) STRICT, WITHOUT ROWID;
)sql",
    // Users own every other record; deleting a user deletes all of theirs.
    // user_versions.version rises with every commit that changes the user's records.
    R"sql(
CREATE TABLE users (
  id         TEXT NOT NULL PRIMARY KEY,
  email      TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name       TEXT,
  image_url  TEXT,
  created_at INTEGER NOT NULL
) STRICT;
CREATE TABLE user_versions (
  user_id TEXT NOT NULL PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  version INTEGER NOT NULL DEFAULT 0
) STRICT, WITHOUT ROWID;
)sql",
};

}  // namespace

std::span<const std::string_view> schema_migrations() { return kMigrations; }

}  // namespace moradune::server::storage
