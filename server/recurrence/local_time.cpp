/*
 * Converts between instants and the wall-clock days and minutes of a zone, and between those and
 * their text forms. The arithmetic treats a wall time as if it were UTC and then shifts it by the
 * zone's offset, in either direction. Division rounds down throughout, so instants before 1970
 * land on the right day. The parsers return nothing for malformed text instead of throwing.
 */
#include "recurrence/local_time.hpp"

#include <charconv>
#include <cstdio>

namespace moradune::server::recurrence {
namespace {

// Plain division rounds towards zero: -1 / 1000 is 0, but the second holding that instant is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The zone's wall-clock reading of `instant`, read as UTC, minus `instant`.
std::int64_t offset_ms(Instant instant, const date::time_zone& zone) {
    const date::sys_seconds at{std::chrono::seconds{floor_div(instant, 1000)}};
    return std::chrono::duration_cast<std::chrono::milliseconds>(zone.get_info(at).offset).count();
}

Instant wall_ms(Day day, int minute_of_day) {
    return static_cast<Instant>(day.time_since_epoch().count()) * kDayMs + minute_of_day * kMinuteMs;
}

std::optional<int> two_digits(std::string_view text) {
    if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

Instant zoned_wall_time_to_epoch(Day day, int minute_of_day, const date::time_zone& zone) {
    const Instant guess = wall_ms(day, minute_of_day);
    const std::int64_t first = offset_ms(guess, zone);
    // In Berlin, where clocks go forward at 01:00 UTC, 01:30 that day is first read with +2 h,
    // giving 23:30 UTC the day before. The offset there is +1 h, so the second pass gives 00:30
    // UTC, which is right. The skipped 02:30 ends as 01:30 UTC, shown locally as 03:30.
    const Instant candidate = guess - first;
    const std::int64_t second = offset_ms(candidate, zone);
    return second != first ? guess - second : candidate;
}

Instant local_midnight(Day day, const date::time_zone& zone) { return zoned_wall_time_to_epoch(day, 0, zone); }

// Goes through the next midnight because a local day can last 23 or 25 hours; adding a fixed 24
// would miss its end.
Instant end_of_day(Day day, const date::time_zone& zone) { return local_midnight(day + date::days{1}, zone) - 1; }

Day local_day(Instant instant, const date::time_zone& zone) {
    return Day{date::days{floor_div(instant + offset_ms(instant, zone), kDayMs)}};
}

int local_minute_of_day(Instant instant, const date::time_zone& zone) {
    const Instant wall = instant + offset_ms(instant, zone);
    // Subtracting the floored day leaves 0 to 1439 even before 1970: a wall value of -60000 ms
    // gives 1439, or 23:59.
    return static_cast<int>((wall - floor_div(wall, kDayMs) * kDayMs) / kMinuteMs);
}

std::string date_text(Day day) {
    const date::year_month_day ymd{day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

std::optional<Day> parse_date_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int year = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + 4, year);
    // The number must fill all four characters; "20x6" stops early and is refused.
    if (error != std::errc() || end != text.data() + 4) return std::nullopt;
    const auto month = two_digits(text.substr(5, 2));
    const auto day = two_digits(text.substr(8, 2));
    if (!month || !day) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // Rejects days the calendar lacks, such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    return Day{ymd};
}

std::optional<int> parse_time_of_day(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    const auto hour = two_digits(text.substr(0, 2));
    const auto minute = two_digits(text.substr(3, 2));
    // "09:05" gives 545; "24:00" is refused.
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return *hour * 60 + *minute;
}

std::string time_of_day_text(int minute_of_day) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minute_of_day / 60, minute_of_day % 60);
    return text;
}

}  // namespace moradune::server::recurrence
