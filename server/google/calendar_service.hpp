#pragma once
// The Google Calendar connector: the consent flow and its callback, the stored connections,
// and the seven googleCalendar*/googleCalendarActions* functions. Actions talk to Google with
// no database connection held; their reads and writes take one briefly on either side.

#include "config/options.hpp"
#include "functions/registry.hpp"
#include "google/connection_store.hpp"
#include "google/google_api.hpp"
#include "google/token_box.hpp"
#include "http/routes.hpp"
#include "sync/database_access.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moradune::server::google {

inline constexpr std::string_view kCallbackPath = "/api/google/callback";
inline constexpr std::int64_t kConsentLifetimeMs = 10 * 60 * 1000;

class CalendarService {
public:
    // Loads or makes the token key.
    CalendarService(sync::DatabaseAccess& data, const GoogleCalendarOptions& options);

    // The redirect address when no setting gives one: this server's callback. Set before serving.
    void set_own_origin(const std::string& origin);
    std::string redirect_url() const;

    // GET /api/google/callback; none for any other path.
    std::optional<http::Response> respond(const http::Request& request);

    functions::Json overview(functions::CallContext& context) const;
    functions::Json begin_oauth(const functions::CallContext& context);
    functions::Json refresh_calendars(const functions::CallContext& context, const std::string& connection_id);
    functions::Json disconnect(const functions::CallContext& context, const std::string& connection_id);
    functions::Json list_visible_events(const functions::CallContext& context, std::int64_t time_min,
                                        std::int64_t time_max);

    // Calendars of other kinds (published ones) whose events the same list carries: the source
    // appends its events and its failing calendars in the same shape.
    using EventSource = std::function<void(const functions::CallContext& context, std::int64_t time_min,
                                           std::int64_t time_max, functions::Json& events, functions::Json& failed)>;
    void add_event_source(EventSource source);

private:
    // A usable access token, refreshed when it has expired or `force` says Google refused it.
    std::string access_token(const ConnectionRow& connection, std::int64_t now_ms, bool force);
    // Runs `call` with the connection's token, refreshing once on a refused token; a refusal
    // that only a new consent can cure marks the connection and becomes a FunctionError.
    template <class Call>
    auto with_access(const ConnectionRow& connection, std::int64_t now_ms, Call&& call);
    void mark_reauth(const ConnectionRow& connection);
    const GoogleApi& api() const;
    // The answer of a completed consent, as a short page for the browser.
    std::string finish_consent(const std::string& code, const std::string& state, std::int64_t now_ms);

    sync::DatabaseAccess& data_;
    GoogleCalendarOptions options_;
    std::optional<GoogleApi> api_;
    std::unique_ptr<TokenBox> box_;
    std::string own_origin_;
    std::vector<EventSource> sources_;
};

void register_google_functions(functions::Registry& registry, CalendarService& service);

}  // namespace moradune::server::google
