#pragma once
// Where SQLite and PostgreSQL differ, in one place: the service's SQL is written once, in
// the common subset with SQLite's "?N" parameters, and turned into PostgreSQL's here.

#include <string>
#include <string_view>

namespace moradune::server::storage::dialect {

// "?N" parameters become "$N"; quoted text and identifiers are left alone.
std::string postgres_parameters(std::string_view sql);

// A migration as written for SQLite, in PostgreSQL's terms: 64-bit INTEGER, DOUBLE
// PRECISION for REAL, no STRICT or WITHOUT ROWID table options. COLLATE NOCASE names the
// case-insensitive collation that postgres_prologue() creates.
std::string postgres_schema(std::string_view migration);

// Run under the migration lock before the migrations.
inline constexpr std::string_view kPostgresPrologue =
    "CREATE COLLATION IF NOT EXISTS nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false)";

// The table of applied schema versions, the same text for both.
inline constexpr std::string_view kSchemaVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version ("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  version INTEGER NOT NULL);"
    "INSERT INTO schema_version (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING;";

}  // namespace moradune::server::storage::dialect
