/*
 * Reads and writes a user's subscription rows through prepared statements, with the owner's id in
 * the condition of every lookup and change. Rows are listed without the stored calendar text,
 * which body_of loads for one subscription at a time. Changes to an existing row go through
 * changed_one, which looks the row up first and tells the caller whether it was there. The
 * functions start no transaction of their own; they run on the database handle they are given.
 */
#include "calendars/subscription_store.hpp"

#include "functions/sql_values.hpp"
#include "storage/statement.hpp"

#include <functional>

namespace moradune::server::calendars {
namespace {

using functions::sql::bind;
using functions::sql::text;
using storage::Statement;

// The start of a whole SELECT, to which a WHERE clause is appended, hence the space at the end.
// row_from reads by position, so a column added or moved here must be moved there as well.
constexpr const char* kColumns =
    "SELECT id, url, name, color, visible, display_name, emoji, emoji_svg, display_color, status, error, etag, "
    "last_modified, fetched_at, created_at FROM calendar_subscriptions ";

// Expects a statement built from kColumns that has just stepped to a row.
SubscriptionRow row_from(const Statement& row) {
    SubscriptionRow read;
    read.id = row.column_text(0);
    read.url = row.column_text(1);
    read.name = row.column_text(2);
    read.color = row.column_text(3);
    read.visible = row.column_int64(4) != 0;
    // Columns behind optional fields are read with the text helper, the required ones with
    // column_text.
    read.display_name = text(row, 5);
    read.emoji = text(row, 6);
    read.emoji_svg = text(row, 7);
    read.display_color = text(row, 8);
    read.status = row.column_text(9);
    read.error = text(row, 10);
    read.etag = text(row, 11);
    read.last_modified = text(row, 12);
    read.fetched_at = row.column_int64(13);
    read.created_at = row.column_int64(14);
    return read;
}

// Every statement passed in must use ?1 for the owner and ?2 for the subscription; `more` binds
// from ?3 on. The answer comes from the lookup, so an update that writes the value already there
// still counts as done.
bool changed_one(storage::Database& db, const std::string& sql, const std::string& user_id, const std::string& id,
                 const std::function<void(Statement&)>& more = {}) {
    // An UPDATE or DELETE that matches nothing simply completes, so without this lookup a missing
    // row would look like success.
    if (!subscription_of(db, user_id, id)) return false;
    Statement statement(db, sql);
    statement.bind(1, user_id).bind(2, id);
    // Deleting has nothing more to bind and passes no function; calling an empty std::function
    // would throw.
    if (more) more(statement);
    statement.step();
    return true;
}

}  // namespace

// The id settles the order of rows created in the same millisecond, so the list does not shift
// between calls.
std::vector<SubscriptionRow> subscriptions_of(storage::Database& db, const std::string& user_id) {
    Statement statement(db, std::string(kColumns) + "WHERE user_id = ?1 ORDER BY created_at, id");
    statement.bind(1, user_id);
    std::vector<SubscriptionRow> rows;
    while (statement.step()) rows.push_back(row_from(statement));
    return rows;
}

// None stands both for an id that does not exist and for one owned by somebody else.
std::optional<SubscriptionRow> subscription_of(storage::Database& db, const std::string& user_id,
                                               const std::string& id) {
    Statement statement(db, std::string(kColumns) + "WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    if (!statement.step()) return std::nullopt;
    return row_from(statement);
}

// A missing row gives an empty text, so a caller that must tell it from an empty body has to look
// the row up itself.
std::string body_of(storage::Database& db, const std::string& user_id, const std::string& id) {
    Statement statement(db, "SELECT body FROM calendar_subscriptions WHERE user_id = ?1 AND id = ?2");
    statement.bind(1, user_id).bind(2, id);
    return statement.step() ? statement.column_text(0) : std::string();
}

// Meant for a calendar that has just been fetched: it is stored as visible with status 'ok',
// whatever the row says in those fields. Error and appearance are not written either.
void insert_subscription(storage::Database& db, const std::string& user_id, const SubscriptionRow& row,
                         const std::string& body) {
    Statement statement(db,
                        "INSERT INTO calendar_subscriptions (id, user_id, url, name, color, visible, status, etag, "
                        "last_modified, fetched_at, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 'ok', ?6, ?7, ?8, "
                        "?9, ?10)");
    statement.bind(1, row.id).bind(2, user_id).bind(3, row.url).bind(4, row.name).bind(5, row.color);
    bind(statement, 6, row.etag);
    bind(statement, 7, row.last_modified);
    statement.bind(8, row.fetched_at).bind(9, body).bind(10, row.created_at);
    statement.step();
}

// With a new body, the copy and its validators are replaced together. Without one they all stay,
// because the old etag still describes the old body; mixing them could make a server confirm a
// copy that is not the one stored. Status, error and time are written either way, so a success
// clears the last error.
void record_fetch(storage::Database& db, const std::string& user_id, const std::string& id,
                  const FetchOutcome& outcome) {
    const std::string sql =
        outcome.body ? "UPDATE calendar_subscriptions SET status = ?3, error = ?4, fetched_at = ?5, body = ?6, "
                       "etag = ?7, last_modified = ?8 WHERE user_id = ?1 AND id = ?2"
                     : "UPDATE calendar_subscriptions SET status = ?3, error = ?4, fetched_at = ?5 "
                       "WHERE user_id = ?1 AND id = ?2";
    // The result is ignored: if the subscription was removed during the fetch, there is nothing
    // left to record.
    changed_one(db, sql, user_id, id, [&](Statement& statement) {
        statement.bind(3, outcome.status);
        bind(statement, 4, outcome.error);
        statement.bind(5, outcome.fetched_at);
        // Parameters ?6 to ?8 exist only in the longer statement, so this condition must match the
        // one that chose the SQL.
        if (outcome.body) {
            statement.bind(6, *outcome.body);
            bind(statement, 7, outcome.etag);
            bind(statement, 8, outcome.last_modified);
        }
    });
}

bool delete_subscription(storage::Database& db, const std::string& user_id, const std::string& id) {
    return changed_one(db, "DELETE FROM calendar_subscriptions WHERE user_id = ?1 AND id = ?2", user_id, id);
}

bool set_subscription_visible(storage::Database& db, const std::string& user_id, const std::string& id, bool visible) {
    return changed_one(db, "UPDATE calendar_subscriptions SET visible = ?3 WHERE user_id = ?1 AND id = ?2", user_id, id,
                       [&](Statement& statement) { statement.bind(3, std::int64_t{visible ? 1 : 0}); });
}

// Writes all four columns on every call; a value that is none clears what was stored before.
bool set_subscription_look(storage::Database& db, const std::string& user_id, const std::string& id,
                           const std::optional<std::string>& display_name, const std::optional<std::string>& emoji,
                           const std::optional<std::string>& emoji_svg,
                           const std::optional<std::string>& display_color) {
    return changed_one(db,
                       "UPDATE calendar_subscriptions SET display_name = ?3, emoji = ?4, emoji_svg = ?5, "
                       "display_color = ?6 WHERE user_id = ?1 AND id = ?2",
                       user_id, id, [&](Statement& statement) {
                           bind(statement, 3, display_name);
                           bind(statement, 4, emoji);
                           bind(statement, 5, emoji_svg);
                           bind(statement, 6, display_color);
                       });
}

}  // namespace moradune::server::calendars
