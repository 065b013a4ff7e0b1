/*
 * The part of Database that is the same for both dialects, built on the virtual calls a connection
 * supplies. migrate brings the schema from its recorded version to the newest known one, and the
 * meta functions keep single text values by key. They need the meta table, which the first
 * migration creates, so migrate has to run before them.
 */
#include "storage/database.hpp"

#include "storage/dialect.hpp"
#include "storage/statement.hpp"

namespace moradune::server::storage {

int Database::schema_version() {
    Statement query(*this, "SELECT version FROM schema_version WHERE id = 1");
    if (!query.step()) throw StorageError("schema_version has no row");
    return static_cast<int>(query.column_int64(0));
}

void Database::migrate(std::span<const std::string_view> migrations) {
    const bool postgres = dialect() == Dialect::postgresql;
    // Migrations are written in SQLite's form; only PostgreSQL needs them reworded.
    const auto schema = [&](std::string_view sql) {
        return postgres ? dialect::postgres_schema(sql) : std::string(sql);
    };
    // The collation has to exist before a migration creates a column that uses it.
    if (postgres) execute(dialect::kPostgresPrologue);
    // Harmless to repeat: a new database gets version 0, an existing one keeps its row, and
    // schema_version can then rely on finding one.
    execute(schema(dialect::kSchemaVersionTable));
    const auto known = static_cast<int>(migrations.size());
    const int current = schema_version();
    // Refused before any migration runs, since this program does not know what a later schema
    // looks like.
    if (current > known) {
        throw StorageError("database " + describe() + " has schema version " + std::to_string(current) +
                           ", newer than this program's " + std::to_string(known));
    }
    // Versions count from 1 and the span from 0: with 3 applied and 10 known, this runs versions 4
    // to 10 from indexes 3 to 9.
    for (int version = current + 1; version <= known; ++version) {
        try {
            begin(TransactionMode::write);
            execute(schema(migrations[static_cast<std::size_t>(version - 1)]));
            // Recorded in the migration's own transaction, so a failure undoes both and the next
            // start tries the same version again.
            Statement record(*this, "UPDATE schema_version SET version = ?1 WHERE id = 1");
            record.bind(1, static_cast<std::int64_t>(version));
            record.step();
            commit();
        } catch (const StorageError& error) {
            rollback();
            throw StorageError("migration to schema version " + std::to_string(version) + " failed: " + error.what());
        }
    }
}

std::optional<std::string> Database::meta(std::string_view key) {
    Statement query(*this, "SELECT value FROM meta WHERE key = ?1");
    query.bind(1, key);
    // A missing key gives nullopt, which callers can tell from a stored empty text.
    if (!query.step()) return std::nullopt;
    return query.column_text(0);
}

void Database::set_meta(std::string_view key, std::string_view value) {
    Statement upsert(*this,
                     "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    upsert.bind(1, key).bind(2, value);
    upsert.step();
}

std::string Database::meta_or_insert(std::string_view key, std::string_view value) {
    Statement insert(*this, "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO NOTHING");
    insert.bind(1, key).bind(2, value);
    insert.step();
    // Read back rather than returning `value`, because the insert does nothing when the key is
    // already there.
    auto kept = meta(key);
    if (!kept) throw StorageError("meta " + std::string(key) + " vanished");
    return *kept;
}

}  // namespace moradune::server::storage
