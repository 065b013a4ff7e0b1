/*
 * Reads and writes the calendar_feeds rows behind the feed service. Both lookups share one column
 * list and one row reader, and differ only in searching by user or by secret digest. Replacing a
 * feed starts it afresh, while note_served later fills in what was last sent.
 */
#include "calendars/feed_store.hpp"

#include "functions/sql_values.hpp"
#include "storage/statement.hpp"

namespace moradune::server::calendars {
namespace {

using storage::Statement;

// The order must match the indexes in first(), and the trailing space separates the WHERE added to
// it.
constexpr const char* kColumns = "SELECT user_id, include_notes, time_zone, etag, modified_at FROM calendar_feeds ";

// No row gives none. Tag and time may be null until the feed is first served.
std::optional<FeedRow> first(Statement& statement) {
    if (!statement.step()) return std::nullopt;
    return FeedRow{statement.column_text(0), statement.column_int64(1) != 0, statement.column_text(2),
                   functions::sql::text(statement, 3), functions::sql::integer(statement, 4)};
}

}  // namespace

std::optional<FeedRow> feed_of(storage::Database& db, const std::string& user_id) {
    Statement statement(db, std::string(kColumns) + "WHERE user_id = ?1");
    statement.bind(1, user_id);
    return first(statement);
}

std::optional<FeedRow> feed_by_digest(storage::Database& db, const std::string& secret_digest) {
    Statement statement(db, std::string(kColumns) + "WHERE secret_digest = ?1");
    statement.bind(1, secret_digest);
    return first(statement);
}

void put_feed(storage::Database& db, const std::string& user_id, const std::string& secret_digest, bool include_notes,
              const std::string& time_zone, std::int64_t now) {
    // Deleting first retires the old digest and also clears the tag and time, which the insert
    // leaves unset.
    delete_feed(db, user_id);
    Statement statement(db,
                        "INSERT INTO calendar_feeds (user_id, secret_digest, include_notes, time_zone, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    statement.bind(1, user_id).bind(2, secret_digest).bind(3, std::int64_t{include_notes ? 1 : 0});
    statement.bind(4, time_zone).bind(5, now);
    statement.step();
}

bool set_include_notes(storage::Database& db, const std::string& user_id, bool include_notes) {
    // Checked first because the update alone would not tell that no row matched.
    if (!feed_of(db, user_id)) return false;
    Statement statement(db, "UPDATE calendar_feeds SET include_notes = ?2 WHERE user_id = ?1");
    statement.bind(1, user_id).bind(2, std::int64_t{include_notes ? 1 : 0});
    statement.step();
    return true;
}

void delete_feed(storage::Database& db, const std::string& user_id) {
    Statement statement(db, "DELETE FROM calendar_feeds WHERE user_id = ?1");
    statement.bind(1, user_id);
    statement.step();
}

// Only updates: if the feed was turned off meanwhile, no row matches and it is not brought back.
void note_served(storage::Database& db, const std::string& user_id, const std::string& etag, std::int64_t modified_at) {
    Statement statement(db, "UPDATE calendar_feeds SET etag = ?2, modified_at = ?3 WHERE user_id = ?1");
    statement.bind(1, user_id).bind(2, etag).bind(3, modified_at);
    statement.step();
}

}  // namespace moradune::server::calendars
