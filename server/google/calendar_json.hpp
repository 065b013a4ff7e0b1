#pragma once
// Google Calendar API v3 answers read into the service's own records. Pure functions; every
// reader refuses a malformed answer with CalendarFormatError instead of guessing.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::google {

using Json = nlohmann::json;

class CalendarFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The widest listVisibleEvents range: eight weeks and a day, so that a 56-day window still
// fits when it spans a daylight-saving change.
inline constexpr std::int64_t kMaxRangeMs = 57LL * 24 * 60 * 60 * 1000;

// None when the range is acceptable, else the refusal's message.
std::optional<std::string> range_problem(std::int64_t time_min, std::int64_t time_max);

struct CalendarEntry {
    std::string id;
    std::string name;
    std::string color;  // "#rrggbb"
    bool primary = false;
    bool operator==(const CalendarEntry&) const = default;
};

struct CalendarListPage {
    std::vector<CalendarEntry> calendars;
    std::optional<std::string> next_page_token;
};

CalendarListPage read_calendar_list(std::string_view body);

// Event colour id → "#rrggbb", from the colors endpoint.
std::map<std::string, std::string> read_event_colors(std::string_view body);

// How one calendar's events are shown, taken from the stored calendar row.
struct CalendarLook {
    std::string connection_id;
    std::string calendar_id;  // Google's id
    std::string name;         // the name shown
    std::string color;        // the colour shown
    std::optional<std::string> emoji;
};

struct EventsPage {
    std::vector<Json> events;  // GoogleEvent records; cancelled events are left out
    std::optional<std::string> next_page_token;
};

EventsPage read_events(std::string_view body, const CalendarLook& look,
                       const std::map<std::string, std::string>& event_colors);

// RFC 3339 date-time with an offset or "Z" → epoch ms; none when malformed.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// Epoch ms → RFC 3339 in UTC with milliseconds, for timeMin/timeMax.
std::string format_rfc3339(std::int64_t epoch_ms);
bool is_calendar_date(std::string_view text);  // YYYY-MM-DD, a real day

}  // namespace moradune::server::google
