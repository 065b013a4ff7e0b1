/*
 * Reads and writes the Google connections, their calendars and the pending consent requests as
 * rows of the caller's database. Connection reads share one column list and one row reader, so
 * those two have to change together. A connection's revision goes up when its status changes or
 * when the user alters one of its calendars; storing tokens or replacing the calendar list leaves
 * it alone, and a caller that wants those noticed calls bump_revision itself. Consent requests
 * live apart from connections: insert_state makes room and adds one, take_state hands it out and
 * deletes it.
 */
#include "google/connection_store.hpp"

#include "functions/sql_values.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"

#include <map>

namespace moradune::server::google {
namespace {

using storage::Statement;

// connection_from reads these columns by index, so a column added in the middle shifts the ones
// after it. The trailing space lets the readers append their WHERE clause directly.
constexpr const char* kConnectionColumns =
    "SELECT id, user_id, google_email, status, revision, access_token_sealed, access_expires_at, "
    "refresh_token_sealed FROM google_connections ";

// Needs a statement that has just stepped onto a row of kConnectionColumns. Column 7 goes through
// functions::sql::text because the refresh token is the one optional field.
ConnectionRow connection_from(const Statement& row) {
    return {row.column_text(0),  row.column_text(1), row.column_text(2),  row.column_text(3),
            row.column_int64(4), row.column_text(5), row.column_int64(6), functions::sql::text(row, 7)};
}

// Takes the first row and does not look for a second, so it suits lookups meant to name one
// connection.
std::optional<ConnectionRow> first_connection(Statement& statement) {
    if (!statement.step()) return std::nullopt;
    return connection_from(statement);
}

}  // namespace

std::vector<ConnectionRow> connections_of(storage::Database& db, const std::string& user_id) {
    // The id breaks ties between connections created in the same millisecond, which keeps the
    // order stable between calls.
    Statement statement(db, std::string(kConnectionColumns) + "WHERE user_id = ?1 ORDER BY created_at, id");
    statement.bind(1, user_id);
    std::vector<ConnectionRow> rows;
    while (statement.step()) rows.push_back(connection_from(statement));
    return rows;
}

std::optional<ConnectionRow> connection_of(storage::Database& db, const std::string& user_id, const std::string& id) {
    Statement statement(db, std::string(kConnectionColumns) + "WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    return first_connection(statement);
}

std::optional<ConnectionRow> connection_by_email(storage::Database& db, const std::string& user_id,
                                                 const std::string& email) {
    Statement statement(db, std::string(kConnectionColumns) + "WHERE user_id = ?1 AND google_email = ?2");
    statement.bind(1, user_id).bind(2, email);
    return first_connection(statement);
}

std::vector<CalendarRow> calendars_of(storage::Database& db, const std::string& user_id) {
    // Calendars come out grouped by connection and, inside a group, in the order replace_calendars
    // numbered them. The selected columns must follow the field order of CalendarRow, which is
    // filled by position below.
    Statement statement(db,
                        "SELECT id, connection_id, google_calendar_id, name, color, is_primary, visible, display_name, "
                        "emoji, emoji_svg, display_color FROM google_calendars WHERE user_id = ?1 "
                        "ORDER BY connection_id, position");
    statement.bind(1, user_id);
    std::vector<CalendarRow> rows;
    while (statement.step()) {
        rows.push_back({statement.column_text(0), statement.column_text(1), statement.column_text(2),
                        statement.column_text(3), statement.column_text(4), statement.column_int64(5) != 0,
                        statement.column_int64(6) != 0, functions::sql::text(statement, 7),
                        functions::sql::text(statement, 8), functions::sql::text(statement, 9),
                        functions::sql::text(statement, 10)});
    }
    return rows;
}

// Status and revision are stored as the row carries them. Only created_at comes from outside the
// row, and connections_of sorts by it.
void insert_connection(storage::Database& db, const ConnectionRow& row, std::int64_t now_ms) {
    Statement statement(db,
                        "INSERT INTO google_connections (id, user_id, google_email, status, revision, "
                        "access_token_sealed, access_expires_at, refresh_token_sealed, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    statement.bind(1, row.id).bind(2, row.user_id).bind(3, row.google_email).bind(4, row.status);
    statement.bind(5, row.revision).bind(6, row.access_token_sealed).bind(7, row.access_expires_at);
    functions::sql::bind(statement, 8, row.refresh_token_sealed);
    statement.bind(9, now_ms);
    statement.step();
}

void store_tokens(storage::Database& db, const std::string& user_id, const std::string& id,
                  const std::string& access_sealed, std::int64_t expires_at,
                  const std::optional<std::string>& refresh_sealed) {
    // COALESCE keeps the stored refresh token when parameter 5 is NULL. Writing the parameter
    // straight into the column would drop the token on a refresh whose answer carries none.
    Statement statement(db,
                        "UPDATE google_connections SET access_token_sealed = ?3, access_expires_at = ?4, "
                        "refresh_token_sealed = COALESCE(?5, refresh_token_sealed) WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id).bind(3, access_sealed).bind(4, expires_at);
    functions::sql::bind(statement, 5, refresh_sealed);
    statement.step();
}

void set_status(storage::Database& db, const std::string& user_id, const std::string& id, const std::string& status) {
    // The last condition turns a repeated status into a no-op: with revision 7, setting the status
    // the row already has matches nothing and leaves 7, while a real change makes it 8.
    Statement statement(db,
                        "UPDATE google_connections SET status = ?3, revision = revision + 1 "
                        "WHERE user_id = ?1 AND id = ?2 AND status <> ?3");
    statement.bind(1, user_id).bind(2, id).bind(3, status);
    statement.step();
}

// The database does the increment, so no earlier read of the number is needed. An id the user does
// not own matches no row and passes silently.
void bump_revision(storage::Database& db, const std::string& user_id, const std::string& id) {
    Statement statement(db, "UPDATE google_connections SET revision = revision + 1 WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    statement.step();
}

bool delete_connection(storage::Database& db, const std::string& user_id, const std::string& id) {
    // Calendars first: the cascade is not relied on for storages that were set up without it.
    Statement calendars(db, "DELETE FROM google_calendars WHERE user_id = ?1 AND connection_id = ?2");
    calendars.bind(1, user_id).bind(2, id);
    calendars.step();
    Statement statement(db, "DELETE FROM google_connections WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    statement.step();
    // Read after the connection's own DELETE, so the answer tells whether the connection existed,
    // not whether it had calendars. A statement placed in between would change what is counted.
    return db.changes() > 0;
}

// Matches by Google's id: with A and B stored and a list of B, C, the row of B keeps its id and
// gets position 0, C is inserted at position 1, and A is deleted. An empty list therefore deletes
// the connection's calendars altogether.
void replace_calendars(storage::Database& db, const std::string& user_id, const std::string& connection_id,
                       const std::vector<CalendarEntry>& calendars) {
    // Starts with what is stored and loses an entry when the list names it, so what is left after
    // the loop is what Google no longer has.
    std::map<std::string, std::string> kept;  // Google's id → our id
    {
        // The inner scope ends this read before the loop below writes to the same table.
        Statement existing(
            db, "SELECT google_calendar_id, id FROM google_calendars WHERE user_id = ?1 AND connection_id = ?2");
        existing.bind(1, user_id).bind(2, connection_id);
        while (existing.step()) kept[existing.column_text(0)] = existing.column_text(1);
    }
    std::int64_t position = 0;
    for (const auto& calendar : calendars) {
        const auto found = kept.find(calendar.id);
        if (found != kept.end()) {
            // The columns visible, display_name, emoji, emoji_svg and display_color are absent
            // from this SET; adding one would overwrite the user's choice whenever the list is
            // replaced.
            Statement update(db,
                             "UPDATE google_calendars SET name = ?3, color = ?4, is_primary = ?5, position = ?6 "
                             "WHERE user_id = ?1 AND id = ?2");
            update.bind(1, user_id).bind(2, found->second).bind(3, calendar.name).bind(4, calendar.color);
            update.bind(5, std::int64_t{calendar.primary}).bind(6, position);
            update.step();
            // Only now, after found->second has been bound, since erasing invalidates the
            // iterator. An entry left in the map would be deleted by the last loop.
            kept.erase(found);
        } else {
            // A calendar seen for the first time gets an id of our own and starts visible; its
            // display columns are not set here.
            Statement insert(db,
                             "INSERT INTO google_calendars (id, user_id, connection_id, google_calendar_id, name, "
                             "color, is_primary, visible, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)");
            insert.bind(1, storage::new_id()).bind(2, user_id).bind(3, connection_id).bind(4, calendar.id);
            insert.bind(5, calendar.name).bind(6, calendar.color).bind(7, std::int64_t{calendar.primary});
            insert.bind(8, position);
            insert.step();
        }
        ++position;
    }
    for (const auto& [google_id, id] : kept) {
        Statement remove(db, "DELETE FROM google_calendars WHERE user_id = ?1 AND id = ?2");
        remove.bind(1, user_id).bind(2, id);
        remove.step();
    }
}

namespace {

// Answers two questions for the setters below: whether the user has this calendar, and which
// connection's revision must rise with the change.
std::optional<std::string> calendar_connection(storage::Database& db, const std::string& user_id,
                                               const std::string& id) {
    Statement statement(db, "SELECT connection_id FROM google_calendars WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    if (!statement.step()) return std::nullopt;
    return statement.column_text(0);
}

}  // namespace

std::optional<std::string> set_visible(storage::Database& db, const std::string& user_id, const std::string& id,
                                       bool visible) {
    auto connection = calendar_connection(db, user_id, id);
    if (!connection) return std::nullopt;
    Statement statement(db, "UPDATE google_calendars SET visible = ?3 WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id).bind(3, std::int64_t{visible});
    statement.step();
    // Runs even when the calendar already had this visibility, unlike set_status, which skips
    // unchanged rows.
    bump_revision(db, user_id, *connection);
    return connection;
}

std::optional<std::string> set_appearance(storage::Database& db, const std::string& user_id, const std::string& id,
                                          const Appearance& appearance) {
    auto connection = calendar_connection(db, user_id, id);
    if (!connection) return std::nullopt;
    // The four columns are written together, so an unset field does not mean "leave as it is": a
    // caller changing only the emoji must pass the other three values again.
    Statement statement(db,
                        "UPDATE google_calendars SET display_name = ?3, emoji = ?4, emoji_svg = ?5, display_color = ?6 "
                        "WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    functions::sql::bind(statement, 3, appearance.display_name);
    functions::sql::bind(statement, 4, appearance.emoji);
    functions::sql::bind(statement, 5, appearance.emoji_svg);
    functions::sql::bind(statement, 6, appearance.display_color);
    statement.step();
    bump_revision(db, user_id, *connection);
    return connection;
}

void insert_state(storage::Database& db, const std::string& digest, const std::string& user_id,
                  const std::string& verifier_sealed, std::int64_t now_ms, std::int64_t expires_at) {
    // Makes room before the insert. The subquery sorts the user's requests by latest expiry and
    // skips the first kMaxPendingConsents - 1, which is 9; with 10 pending, the one expiring
    // soonest goes and the insert brings the count back to 10. Expired rows sort last and so never
    // push out a live one. The large LIMIT is there because SQLite accepts OFFSET only after a
    // LIMIT.
    Statement sweep(db,
                    "DELETE FROM google_oauth_states WHERE expires_at <= ?1 OR state_digest IN ("
                    "SELECT state_digest FROM google_oauth_states WHERE user_id = ?2 "
                    "ORDER BY expires_at DESC, state_digest LIMIT 1000000 OFFSET ?3)");
    sweep.bind(1, now_ms).bind(2, user_id).bind(3, kMaxPendingConsents - 1);
    sweep.step();
    Statement statement(db,
                        "INSERT INTO google_oauth_states (state_digest, user_id, verifier_sealed, expires_at) "
                        "VALUES (?1, ?2, ?3, ?4)");
    statement.bind(1, digest).bind(2, user_id).bind(3, verifier_sealed).bind(4, expires_at);
    statement.step();
}

// Looks the request up by digest alone and hands its owner back in user_id. An unknown digest and
// an expired request both give an empty result.
std::optional<PendingConsent> take_state(storage::Database& db, const std::string& digest, std::int64_t now_ms) {
    std::optional<PendingConsent> pending;
    {
        Statement statement(
            db, "SELECT user_id, verifier_sealed, expires_at FROM google_oauth_states WHERE state_digest = ?1");
        statement.bind(1, digest);
        // The mirror of the sweep's expires_at <= now: a request expiring at 1000 is still good at
        // 999 and gone at 1000.
        if (statement.step() && statement.column_int64(2) > now_ms) {
            pending = PendingConsent{statement.column_text(0), statement.column_text(1)};
        }
    }
    // Comes after the read, which has copied what the caller needs. Deleting the digest whether or
    // not it was still valid is what makes a second call with the same state find nothing.
    Statement remove(db, "DELETE FROM google_oauth_states WHERE state_digest = ?1 OR expires_at <= ?2");
    remove.bind(1, digest).bind(2, now_ms);
    remove.step();
    return pending;
}

}  // namespace moradune::server::google
