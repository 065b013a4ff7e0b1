#pragma once
// The calendar_feeds table: at most one feed per user, found by the digest of its secret.

#include "storage/database.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace moradune::server::calendars {

inline constexpr const char* kFeedsTable = "calendar_feeds";

struct FeedRow {
    std::string user_id;
    bool include_notes = false;
    std::string time_zone;
    std::optional<std::string> etag;          // of the last answer served
    std::optional<std::int64_t> modified_at;  // when that answer's content first appeared
};

std::optional<FeedRow> feed_of(storage::Database& db, const std::string& user_id);
std::optional<FeedRow> feed_by_digest(storage::Database& db, const std::string& secret_digest);
// Replaces the user's secret (the old one stops at once), keeping nothing of the old answer.
void put_feed(storage::Database& db, const std::string& user_id, const std::string& secret_digest, bool include_notes,
              const std::string& time_zone, std::int64_t now);
bool set_include_notes(storage::Database& db, const std::string& user_id, bool include_notes);
void delete_feed(storage::Database& db, const std::string& user_id);
void note_served(storage::Database& db, const std::string& user_id, const std::string& etag, std::int64_t modified_at);

}  // namespace moradune::server::calendars
