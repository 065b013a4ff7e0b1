#pragma once
// The calendar_subscriptions table: a user's published calendars, each with the last copy
// fetched. Every lookup is by the owner as well, so another user's id is simply not found.

#include "storage/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moradune::server::calendars {

inline constexpr const char* kSubscriptionsTable = "calendar_subscriptions";

struct SubscriptionRow {
    std::string id;
    std::string url;
    std::string name;
    std::string color;
    bool visible = true;
    std::optional<std::string> display_name, emoji, emoji_svg, display_color;
    std::string status = "ok";  // of the last fetch: "ok" or "error"
    std::optional<std::string> error;
    std::optional<std::string> etag, last_modified;
    std::int64_t fetched_at = 0;
    std::int64_t created_at = 0;
};

struct FetchOutcome {
    std::string status;
    std::optional<std::string> error;
    std::int64_t fetched_at = 0;
    // A new copy with its validators; none when the server said it had not changed, or failed.
    std::optional<std::string> body;
    std::optional<std::string> etag, last_modified;
};

// Without their bodies, in the order they were added.
std::vector<SubscriptionRow> subscriptions_of(storage::Database& db, const std::string& user_id);
std::optional<SubscriptionRow> subscription_of(storage::Database& db, const std::string& user_id,
                                               const std::string& id);
std::string body_of(storage::Database& db, const std::string& user_id, const std::string& id);
void insert_subscription(storage::Database& db, const std::string& user_id, const SubscriptionRow& row,
                         const std::string& body);
void record_fetch(storage::Database& db, const std::string& user_id, const std::string& id,
                  const FetchOutcome& outcome);
bool delete_subscription(storage::Database& db, const std::string& user_id, const std::string& id);
bool set_subscription_visible(storage::Database& db, const std::string& user_id, const std::string& id, bool visible);
bool set_subscription_look(storage::Database& db, const std::string& user_id, const std::string& id,
                           const std::optional<std::string>& display_name, const std::optional<std::string>& emoji,
                           const std::optional<std::string>& emoji_svg,
                           const std::optional<std::string>& display_color);

}  // namespace moradune::server::calendars
