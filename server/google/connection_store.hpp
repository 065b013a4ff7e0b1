#pragma once
// The connector's rows. Every statement filters by the owner, so another user's id reads
// exactly like a missing one. Tokens arrive and leave sealed; this layer never sees them open.

#include "google/calendar_json.hpp"
#include "storage/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moradune::server::google {

inline constexpr const char* kConnectionsTable = "google_connections";
inline constexpr const char* kCalendarsTable = "google_calendars";

struct ConnectionRow {
    std::string id;
    std::string user_id;
    std::string google_email;
    std::string status;  // "connected" or "reauth_required"
    std::int64_t revision = 0;
    std::string access_token_sealed;
    std::int64_t access_expires_at = 0;
    std::optional<std::string> refresh_token_sealed;
};

struct CalendarRow {
    std::string id;
    std::string connection_id;
    std::string google_calendar_id;
    std::string name;
    std::string color;
    bool primary = false;
    bool visible = true;
    std::optional<std::string> display_name;
    std::optional<std::string> emoji;
    std::optional<std::string> emoji_svg;
    std::optional<std::string> display_color;
};

std::vector<ConnectionRow> connections_of(storage::Database& db, const std::string& user_id);
std::optional<ConnectionRow> connection_of(storage::Database& db, const std::string& user_id, const std::string& id);
std::optional<ConnectionRow> connection_by_email(storage::Database& db, const std::string& user_id,
                                                 const std::string& email);
std::vector<CalendarRow> calendars_of(storage::Database& db, const std::string& user_id);

void insert_connection(storage::Database& db, const ConnectionRow& row, std::int64_t now_ms);
// New tokens; the refresh token only when Google sent one.
void store_tokens(storage::Database& db, const std::string& user_id, const std::string& id,
                  const std::string& access_sealed, std::int64_t expires_at,
                  const std::optional<std::string>& refresh_sealed);
void set_status(storage::Database& db, const std::string& user_id, const std::string& id, const std::string& status);
void bump_revision(storage::Database& db, const std::string& user_id, const std::string& id);
bool delete_connection(storage::Database& db, const std::string& user_id, const std::string& id);

// Google's calendar list replaces the stored one; the user's visibility and look stay with
// the calendars that remain.
void replace_calendars(storage::Database& db, const std::string& user_id, const std::string& connection_id,
                       const std::vector<CalendarEntry>& calendars);
// The connection of the changed calendar, none when the user has no such calendar.
std::optional<std::string> set_visible(storage::Database& db, const std::string& user_id, const std::string& id,
                                       bool visible);
struct Appearance {
    std::optional<std::string> display_name;
    std::optional<std::string> emoji;
    std::optional<std::string> emoji_svg;
    std::optional<std::string> display_color;
};
std::optional<std::string> set_appearance(storage::Database& db, const std::string& user_id, const std::string& id,
                                          const Appearance& appearance);

// Consent requests: kept by the digest of their state; taken once. Expired ones are swept,
// and a user keeps at most kMaxPendingConsents, the oldest giving way.
inline constexpr std::int64_t kMaxPendingConsents = 10;
void insert_state(storage::Database& db, const std::string& digest, const std::string& user_id,
                  const std::string& verifier_sealed, std::int64_t now_ms, std::int64_t expires_at);
struct PendingConsent {
    std::string user_id;
    std::string verifier_sealed;
};
// Removes the request and answers it unless it has expired; expired ones are swept too.
std::optional<PendingConsent> take_state(storage::Database& db, const std::string& digest, std::int64_t now_ms);

}  // namespace moradune::server::google
