#pragma once
// Reading a published calendar with libical: its name and colour, and its events over a range
// with their recurrence rules, exceptions and time zones expanded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace moradune::server::ical {

class CalendarFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CalendarInfo {
    std::optional<std::string> name;    // X-WR-CALNAME or NAME
    std::optional<std::string> colour;  // "#rrggbb", from X-APPLE-CALENDAR-COLOR or COLOR
};

struct PublishedEvent {
    std::string uid;  // with the instant of a repeated occurrence, unique in the calendar
    std::string title;
    bool all_day = false;
    std::int64_t start = 0, end = 0;             // timed events, epoch ms
    std::string start_date, end_date_exclusive;  // all-day events, "YYYY-MM-DD"
    std::optional<std::string> link;             // an https URL of the event
    bool tentative = false;
};

// Throws CalendarFormatError for a text that holds no calendar.
CalendarInfo read_calendar_info(const std::string& text);

// The events that overlap [from, to), in order of start, at most `max_events` of them.
// Throws CalendarFormatError for a text that holds no calendar.
std::vector<PublishedEvent> expand_calendar(const std::string& text, std::int64_t from, std::int64_t to,
                                            std::size_t max_events);

// The IANA zone for a Windows zone name as Outlook writes it in TZID, or none.
std::optional<std::string> iana_zone_for_windows_name(const std::string& name);

}  // namespace moradune::server::ical
