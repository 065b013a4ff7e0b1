#pragma once
// Published calendars on the planner: the calendarSubscriptions* functions, and the events of
// the visible subscriptions for the same event list as Google's, each calendar failing on its
// own. A copy is fetched again at most every 15 minutes, with a conditional request.

#include "calendars/published_fetch.hpp"
#include "config/options.hpp"
#include "functions/registry.hpp"
#include "sync/database_access.hpp"

#include <cstdint>

namespace moradune::server::calendars {

inline constexpr std::int64_t kRefetchAfterMs = 15 * 60 * 1000;
inline constexpr std::size_t kMaxEventsPerCalendar = 5000;
inline constexpr const char* kDefaultSubscriptionColour = "#0ea5e9";

class SubscriptionService {
public:
    SubscriptionService(sync::DatabaseAccess& data, const PublishedCalendarOptions& options, Network network = {});

    functions::Json add(const functions::CallContext& context, const std::string& typed_url);
    // Appends the visible subscriptions' events over [time_min, time_max) to `events`, and to
    // `failed` one entry for each subscription that could not be fetched or read.
    void visible_events(const functions::CallContext& context, std::int64_t time_min, std::int64_t time_max,
                        functions::Json& events, functions::Json& failed);
    int max_subscriptions() const noexcept { return options_.maxSubscriptions; }

private:
    FetchRules rules() const;
    [[noreturn]] void refuse_over_limit() const;

    sync::DatabaseAccess& data_;
    PublishedCalendarOptions options_;
    Network network_;
};

void register_subscription_functions(functions::Registry& registry, SubscriptionService& service);

}  // namespace moradune::server::calendars
