#pragma once
// The plan as a feed: GET /calendar/<secret>.ics for any calendar program, and the
// calendarFeed* functions that turn it on, replace its address and turn it off.

#include "functions/registry.hpp"
#include "http/routes.hpp"
#include "sync/database_access.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::calendars {

inline constexpr std::string_view kFeedPathPrefix = "/calendar/";
inline constexpr std::string_view kFeedPathSuffix = ".ics";
// 32 random bytes: 256 bits, as 43 base64url characters.
inline constexpr std::size_t kFeedSecretBytes = 32;

// The request target with a feed's secret replaced by "…", for logs; others unchanged.
std::string masked_target(std::string_view target);

class FeedService {
public:
    // `reachable`: whether calendars outside this machine can reach this server (it answers
    // a public host). The embedded backend on loopback cannot be subscribed to.
    FeedService(sync::DatabaseAccess& data, bool reachable, std::function<std::int64_t()> clock = {});

    // GET or HEAD of a feed; none for any other path, and for a secret that is not a feed's,
    // so that it is answered exactly as a path that does not exist.
    std::optional<http::Response> respond(const http::Request& request);

    // The whole feed text of the user as of `now`.
    std::string feed_text(storage::Database& db, const std::string& user_id, bool include_notes,
                          const std::string& time_zone, std::int64_t now) const;

    bool reachable() const noexcept { return reachable_; }
    functions::Json create_address(const functions::CallContext& context, std::optional<bool> include_notes);

private:
    std::optional<http::Response> answer_feed(const http::Request& request, std::string_view secret);

    sync::DatabaseAccess& data_;
    bool reachable_;
    std::function<std::int64_t()> clock_;
};

void register_feed_functions(functions::Registry& registry, FeedService& service);

}  // namespace moradune::server::calendars
