#include "storage/migrations.hpp"

#include <array>

namespace moradune::server::storage {
namespace {

constexpr std::array<std::string_view, 10> kMigrations{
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
    // The planner's records. Links between a user's own records carry user_id in their
    // foreign keys, so no row can point at another user's rows.
    R"sql(
CREATE TABLE categories (
  id         TEXT NOT NULL PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name       TEXT NOT NULL,
  color      TEXT NOT NULL,
  emoji      TEXT,
  emoji_svg  TEXT,
  sort_order REAL,
  created_at INTEGER NOT NULL,
  UNIQUE (user_id, id)
) STRICT;
CREATE TABLE recurring_rules (
  id            TEXT NOT NULL PRIMARY KEY,
  user_id       TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title         TEXT NOT NULL,
  kind          TEXT,
  color         TEXT,
  category_id   TEXT,
  notes         TEXT,
  time_of_day   TEXT NOT NULL,
  duration_min  INTEGER NOT NULL,
  all_day       INTEGER CHECK (all_day = 1),
  freq          TEXT NOT NULL CHECK (freq IN ('daily', 'weekly', 'monthly')),
  interval      INTEGER CHECK (interval >= 1),
  weekdays      TEXT,
  start_date    INTEGER NOT NULL,
  end_date      INTEGER,
  active        INTEGER NOT NULL CHECK (active IN (0, 1)),
  time_zone     TEXT NOT NULL,
  horizon_date  TEXT NOT NULL,
  skipped_dates TEXT NOT NULL DEFAULT '[]',
  created_at    INTEGER NOT NULL,
  updated_at    INTEGER NOT NULL,
  UNIQUE (user_id, id),
  FOREIGN KEY (user_id, category_id) REFERENCES categories (user_id, id)
) STRICT;
CREATE INDEX recurring_rules_by_category ON recurring_rules (user_id, category_id) WHERE category_id IS NOT NULL;
CREATE TABLE tasks (
  id                     TEXT NOT NULL PRIMARY KEY,
  user_id                TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title                  TEXT NOT NULL,
  status                 TEXT NOT NULL CHECK (status IN ('open', 'done', 'carried')),
  kind                   TEXT,
  scheduled_start        INTEGER,
  duration_min           INTEGER,
  all_day                INTEGER CHECK (all_day = 1),
  category_id            TEXT,
  inbox_order            REAL,
  notes                  TEXT,
  created_at             INTEGER NOT NULL,
  updated_at             INTEGER NOT NULL,
  completed_at           INTEGER,
  continued_from_task_id TEXT,
  continued_to_task_id   TEXT,
  recurring_task_id      TEXT,
  occurrence_date        TEXT,
  moved_alone            INTEGER NOT NULL DEFAULT 0 CHECK (moved_alone IN (0, 1)),
  color                  TEXT,
  deleted_at             INTEGER,
  UNIQUE (user_id, id),
  FOREIGN KEY (user_id, category_id) REFERENCES categories (user_id, id),
  FOREIGN KEY (user_id, recurring_task_id) REFERENCES recurring_rules (user_id, id),
  FOREIGN KEY (user_id, continued_from_task_id) REFERENCES tasks (user_id, id),
  FOREIGN KEY (user_id, continued_to_task_id) REFERENCES tasks (user_id, id)
) STRICT;
CREATE INDEX tasks_by_start ON tasks (user_id, scheduled_start);
CREATE INDEX tasks_in_inbox ON tasks (user_id) WHERE scheduled_start IS NULL AND status = 'open';
CREATE INDEX tasks_by_completion ON tasks (user_id, completed_at) WHERE status = 'done';
CREATE INDEX tasks_by_category ON tasks (user_id, category_id) WHERE category_id IS NOT NULL;
CREATE INDEX tasks_continued_from ON tasks (user_id, continued_from_task_id) WHERE continued_from_task_id IS NOT NULL;
CREATE INDEX tasks_continued_to ON tasks (user_id, continued_to_task_id) WHERE continued_to_task_id IS NOT NULL;
CREATE UNIQUE INDEX tasks_by_occurrence ON tasks (user_id, recurring_task_id, occurrence_date);
CREATE TABLE notification_preferences (
  user_id        TEXT NOT NULL PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  review_enabled INTEGER NOT NULL CHECK (review_enabled IN (0, 1)),
  review_time    TEXT NOT NULL,
  skip_weekends  INTEGER NOT NULL CHECK (skip_weekends IN (0, 1)),
  notify_enabled INTEGER NOT NULL CHECK (notify_enabled IN (0, 1)),
  lead_min       INTEGER NOT NULL,
  include_blocks INTEGER NOT NULL CHECK (include_blocks IN (0, 1)),
  updated_at     INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE feedback (
  id              TEXT NOT NULL PRIMARY KEY,
  user_id         TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind            TEXT NOT NULL CHECK (kind IN ('bug', 'request', 'other')),
  body            TEXT NOT NULL,
  include_contact INTEGER NOT NULL CHECK (include_contact IN (0, 1)),
  platform        TEXT NOT NULL,
  app_version     TEXT NOT NULL,
  app_variant     TEXT NOT NULL,
  os              TEXT,
  created_at      INTEGER NOT NULL
) STRICT;
CREATE INDEX feedback_by_user ON feedback (user_id);
)sql",
    // Each committed mutation sent with a client id, by its (client id, request id): a client
    // that sends it again after a reconnect gets this first result instead of a second run.
    R"sql(
CREATE TABLE mutation_results (
  client_id  TEXT NOT NULL,
  request_id INTEGER NOT NULL,
  user_id    TEXT REFERENCES users(id) ON DELETE CASCADE,
  value      TEXT NOT NULL,
  version    INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (client_id, request_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX mutation_results_by_age ON mutation_results (created_at);
CREATE INDEX mutation_results_by_user ON mutation_results (user_id);
)sql",
    // Google Calendar: the connected accounts with their sealed tokens, their calendars with
    // the user's own look for them, and the consent requests still waiting for Google.
    R"sql(
CREATE TABLE google_connections (
  id                     TEXT PRIMARY KEY,
  user_id                TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  google_email           TEXT NOT NULL,
  status                 TEXT NOT NULL,
  revision               INTEGER NOT NULL,
  access_token_sealed    TEXT NOT NULL,
  access_expires_at      INTEGER NOT NULL,
  refresh_token_sealed   TEXT,
  created_at             INTEGER NOT NULL,
  UNIQUE (user_id, google_email)
) STRICT;
CREATE TABLE google_calendars (
  id                 TEXT PRIMARY KEY,
  user_id            TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  connection_id      TEXT NOT NULL REFERENCES google_connections(id) ON DELETE CASCADE,
  google_calendar_id TEXT NOT NULL,
  name               TEXT NOT NULL,
  color              TEXT NOT NULL,
  is_primary         INTEGER NOT NULL CHECK (is_primary IN (0, 1)),
  visible            INTEGER NOT NULL CHECK (visible IN (0, 1)),
  position           INTEGER NOT NULL,
  display_name       TEXT,
  emoji              TEXT,
  emoji_svg          TEXT,
  display_color      TEXT,
  UNIQUE (connection_id, google_calendar_id)
) STRICT;
CREATE INDEX google_calendars_by_user ON google_calendars (user_id);
CREATE TABLE google_oauth_states (
  state_digest    TEXT PRIMARY KEY,
  user_id         TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  verifier_sealed TEXT NOT NULL,
  expires_at      INTEGER NOT NULL
) STRICT;
CREATE INDEX google_oauth_states_by_user ON google_oauth_states (user_id);
)sql",
    // The plan as an iCalendar feed: one per user, reached by a secret kept only as its
    // digest. etag and modified_at describe the last answer, for conditional requests.
    R"sql(
CREATE TABLE calendar_feeds (
  user_id       TEXT NOT NULL PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  secret_digest TEXT NOT NULL UNIQUE,
  include_notes INTEGER NOT NULL CHECK (include_notes IN (0, 1)),
  time_zone     TEXT NOT NULL,
  etag          TEXT,
  modified_at   INTEGER,
  created_at    INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
)sql",
    // Published calendars a user subscribed to by address: the last copy fetched (body, with its
    // validators for conditional requests), how the last fetch went, and the user's own look.
    R"sql(
CREATE TABLE calendar_subscriptions (
  id            TEXT NOT NULL PRIMARY KEY,
  user_id       TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  url           TEXT NOT NULL,
  name          TEXT NOT NULL,
  color         TEXT NOT NULL,
  visible       INTEGER NOT NULL CHECK (visible IN (0, 1)),
  display_name  TEXT,
  emoji         TEXT,
  emoji_svg     TEXT,
  display_color TEXT,
  status        TEXT NOT NULL CHECK (status IN ('ok', 'error')),
  error         TEXT,
  etag          TEXT,
  last_modified TEXT,
  fetched_at    INTEGER NOT NULL,
  body          TEXT NOT NULL,
  created_at    INTEGER NOT NULL,
  UNIQUE (user_id, url)
) STRICT;
)sql",
    // Sign-in under attack: wrong confirmation codes end a challenge; failed passwords slow
    // an account down by how long ago the last one was; devices the owner signed in on.
    R"sql(
ALTER TABLE auth_challenges ADD COLUMN code_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE auth_attempts ADD COLUMN last_failure INTEGER NOT NULL DEFAULT 0;
CREATE TABLE auth_known_devices (
  digest    TEXT NOT NULL PRIMARY KEY,
  last_seen INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
)sql",
    // Time really spent on tasks. A span without an end is running; the partial unique index
    // keeps it to one per user. A span goes with its task.
    R"sql(
CREATE TABLE work_spans (
  id         TEXT NOT NULL PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  task_id    TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at   INTEGER CHECK (ended_at >= started_at),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  FOREIGN KEY (user_id, task_id) REFERENCES tasks (user_id, id) ON DELETE CASCADE
) STRICT;
CREATE INDEX work_spans_by_task ON work_spans (user_id, task_id);
CREATE INDEX work_spans_by_start ON work_spans (user_id, started_at);
CREATE UNIQUE INDEX work_spans_running ON work_spans (user_id) WHERE ended_at IS NULL;
)sql",
};

}  // namespace

std::span<const std::string_view> schema_migrations() { return kMigrations; }

}  // namespace moradune::server::storage
