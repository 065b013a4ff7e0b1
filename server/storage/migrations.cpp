#include "storage/migrations.hpp"

#include <array>

namespace moradune::server::storage {
namespace {

constexpr std::array<std::string_view, 3> kMigrations{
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
    // Authentication: password credentials, provider accounts, sessions, desktop sign-in
    // challenges, provider sign-ins in progress and failed-attempt counts. Secrets are kept
    // as digests only.
    R"sql(
CREATE TABLE auth_credentials (
  user_id       TEXT NOT NULL PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  password_hash TEXT NOT NULL,
  created_at    INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE auth_identities (
  provider   TEXT NOT NULL,
  subject    TEXT NOT NULL,
  user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (provider, subject)
) STRICT, WITHOUT ROWID;
CREATE INDEX auth_identities_user ON auth_identities (user_id);
CREATE TABLE auth_sessions (
  token_hash TEXT NOT NULL PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE INDEX auth_sessions_user ON auth_sessions (user_id);
CREATE TABLE auth_challenges (
  challenge_hash TEXT NOT NULL PRIMARY KEY,
  created_at     INTEGER NOT NULL,
  user_id        TEXT REFERENCES users(id) ON DELETE CASCADE,
  completed_at   INTEGER,
  ott_salt       TEXT,
  ott_hash       TEXT UNIQUE,
  ott_spent      INTEGER NOT NULL DEFAULT 0
) STRICT, WITHOUT ROWID;
CREATE INDEX auth_challenges_user ON auth_challenges (user_id);
CREATE TABLE auth_provider_flows (
  state_hash    TEXT NOT NULL PRIMARY KEY,
  provider      TEXT NOT NULL,
  challenge     TEXT NOT NULL,
  browser_hash  TEXT NOT NULL,
  nonce         TEXT NOT NULL,
  code_verifier TEXT NOT NULL,
  redirect_uri  TEXT NOT NULL,
  created_at    INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE auth_attempts (
  key          TEXT NOT NULL PRIMARY KEY,
  failures     INTEGER NOT NULL,
  window_start INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
)sql",
};

}  // namespace

std::span<const std::string_view> schema_migrations() { return kMigrations; }

}  // namespace moradune::server::storage
