#pragma once
// Wall-clock dates and times in an IANA zone, computed the same way the documents compute
// them, so that the server and every client agree on which instant a local time names.

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::recurrence {

using Instant = std::int64_t;  // epoch ms
using Day = date::sys_days;    // a calendar date, free of any zone

inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// The instant at which `zone` reads `day` at `minute_of_day` past midnight. A wall time the
// zone skips or repeats resolves exactly as the documents resolve it: read as UTC, corrected
// by the offset there, and once more when the offset at the result differs.
Instant zoned_wall_time_to_epoch(Day day, int minute_of_day, const date::time_zone& zone);
Instant local_midnight(Day day, const date::time_zone& zone);
// The last millisecond of `day` in `zone`.
Instant end_of_day(Day day, const date::time_zone& zone);

Day local_day(Instant instant, const date::time_zone& zone);
int local_minute_of_day(Instant instant, const date::time_zone& zone);

// "YYYY-MM-DD".
std::string date_text(Day day);
std::optional<Day> parse_date_text(std::string_view text);
// "HH:MM" <-> minutes past midnight.
std::optional<int> parse_time_of_day(std::string_view text);
std::string time_of_day_text(int minute_of_day);

}  // namespace moradune::server::recurrence
