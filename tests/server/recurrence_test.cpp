/*
 * Checks how a recurring rule is expanded into dated occurrences in a time zone, how wall times
 * map to instants across clock changes, and how moving one occurrence rewrites a whole series or
 * its remainder. Small helpers build zones, days, instants and rules, and most tests feed them to
 * the recurrence functions and compare dates as text. Instants made by the helper at() go through
 * the same conversion as the code being tested, so the tests that must prove absolute times
 * compare with utc() instead.
 */
#include "recurrence/occurrences.hpp"
#include "recurrence/series_change.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace moradune::server::recurrence;
using moradune::records::RecurringRule;

// The reference points into the date library's zone database, so nothing is owned here. An unknown
// name makes locate_zone throw, which fails the test.
const date::time_zone& zone(const char* name) { return *date::locate_zone(name); }

Day day(int y, unsigned m, unsigned d) { return Day{date::year{y} / date::month{m} / date::day{d}}; }

// The time defaults to local midnight, the usual edge for ranges and for start dates here.
Instant at(const char* tz, int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
    return zoned_wall_time_to_epoch(day(y, m, d), hour * 60 + minute, zone(tz));
}

// Epoch ms of a UTC wall time, written independently of the code under test.
Instant utc(int y, unsigned m, unsigned d, int hour, int minute = 0) {
    // For 2025-05-31 22:30 this is 20239 days times 86400000 plus 1350 minutes times 60000, giving
    // 1748730600000.
    return Day{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count() * kDayMs +
           (hour * 60 + minute) * kMinuteMs;
}

// Fills in only what the tests need. The active flag keeps its default, and the cases that expect
// occurrences depend on that being true.
RecurringRule rule(const char* freq, Instant start, const char* time, std::vector<int> weekdays = {},
                   std::optional<std::int64_t> interval = std::nullopt) {
    RecurringRule r;
    r.freq = freq;
    r.startDate = start;
    r.timeOfDay = time;
    r.durationMin = 30;
    r.interval = interval;
    // An empty list leaves the field unset instead of storing an empty vector; the "weekly without
    // weekdays" case runs on that absent field.
    if (!weekdays.empty()) r.weekdays = weekdays;
    return r;
}

std::vector<std::string> dates(const std::vector<Occurrence>& occurrences) {
    std::vector<std::string> out;
    for (const auto& o : occurrences) out.push_back(o.occurrenceDate);
    return out;
}

constexpr const char* kTokyo = "Asia/Tokyo";

// The range takes in from and leaves out to. The rule's own startDate and endDate narrow it
// further.
struct DaySelection {
    const char* name;
    RecurringRule rule;
    Instant from;
    Instant to;
    std::vector<std::string> expected;
};

TEST(RecurrenceDays, SelectDaysByFrequency) {
    RecurringRule ended = rule("daily", at(kTokyo, 2025, 6, 1, 7), "07:00");
    // The end is the last millisecond of June 3, so that day's 07:00 still falls inside.
    ended.endDate = at(kTokyo, 2025, 6, 3) + kDayMs - 1;
    RecurringRule inactive = rule("daily", at(kTokyo, 2025, 6, 1, 7), "07:00");
    inactive.active = false;

    // Tokyo has no clock changes, so these cases test day selection alone. Monthly days are
    // clamped from the anchor each time: the 31st becomes February 28 and then March 31 again, not
    // March 28. In the two-week case the weeks with Mondays June 2, 16 and 30 count, but June 2
    // lies before the Wednesday start and drops out. Three-day steps count from June 1 even if the
    // range opens on June 5, hence June 7. A 09:00 start on June 1 rules out that day's 07:00.
    const std::vector<DaySelection> cases{
        {"monthly on the 31st clamps to the month's end",
         rule("monthly", at(kTokyo, 2025, 1, 31, 9), "09:00"),
         at(kTokyo, 2025, 1, 1),
         at(kTokyo, 2025, 6, 1),
         {"2025-01-31", "2025-02-28", "2025-03-31", "2025-04-30", "2025-05-31"}},
        {"monthly on the 31st in a leap year",
         rule("monthly", at(kTokyo, 2024, 1, 31, 9), "09:00"),
         at(kTokyo, 2024, 2, 1),
         at(kTokyo, 2024, 3, 1),
         {"2024-02-29"}},
        {"monthly every two months",
         rule("monthly", at(kTokyo, 2025, 1, 15), "08:00", {}, 2),
         at(kTokyo, 2025, 1, 1),
         at(kTokyo, 2025, 7, 1),
         {"2025-01-15", "2025-03-15", "2025-05-15"}},
        {"every two weeks on Monday and Wednesday, anchored on a Wednesday",
         rule("weekly", at(kTokyo, 2025, 6, 4, 10), "10:00", {1, 3}, 2),
         at(kTokyo, 2025, 6, 1),
         at(kTokyo, 2025, 7, 3),
         {"2025-06-04", "2025-06-16", "2025-06-18", "2025-06-30", "2025-07-02"}},
        {"weekly without weekdays selects nothing",
         rule("weekly", at(kTokyo, 2025, 6, 4), "10:00"),
         at(kTokyo, 2025, 6, 1),
         at(kTokyo, 2025, 7, 1),
         {}},
        {"an end date includes its own day",
         ended,
         at(kTokyo, 2025, 5, 1),
         at(kTokyo, 2025, 7, 1),
         {"2025-06-01", "2025-06-02", "2025-06-03"}},
        {"every three days",
         rule("daily", at(kTokyo, 2025, 6, 1, 7), "07:00", {}, 3),
         at(kTokyo, 2025, 6, 1),
         at(kTokyo, 2025, 6, 10),
         {"2025-06-01", "2025-06-04", "2025-06-07"}},
        {"every three days, counted from the anchor before the range",
         rule("daily", at(kTokyo, 2025, 6, 1, 7), "07:00", {}, 3),
         at(kTokyo, 2025, 6, 5),
         at(kTokyo, 2025, 6, 14),
         {"2025-06-07", "2025-06-10", "2025-06-13"}},
        {"nothing before the start time on the first day",
         rule("daily", at(kTokyo, 2025, 6, 1, 9), "07:00"),
         at(kTokyo, 2025, 6, 1),
         at(kTokyo, 2025, 6, 3),
         {"2025-06-02"}},
        {"the range is half open",
         rule("daily", at(kTokyo, 2025, 6, 1), "07:00"),
         at(kTokyo, 2025, 6, 2, 7),
         at(kTokyo, 2025, 6, 4, 7),
         {"2025-06-02", "2025-06-03"}},
        {"an inactive rule has none", inactive, at(kTokyo, 2025, 6, 1), at(kTokyo, 2025, 7, 1), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dates(expand_occurrences(c.rule, c.from, c.to, zone(kTokyo))), c.expected) << c.name;
}

TEST(RecurrenceDays, OccurrencesCarryStartAndLength) {
    const auto found = expand_occurrences(rule("daily", at(kTokyo, 2025, 6, 1), "07:30"), at(kTokyo, 2025, 6, 1),
                                          at(kTokyo, 2025, 6, 2), zone(kTokyo));
    ASSERT_EQ(found.size(), 1u);
    // Tokyo is nine hours ahead of UTC, so 07:30 on June 1 is 22:30 on May 31. The day and date
    // text stay with the local calendar, not the UTC one.
    EXPECT_EQ(found[0].scheduledStart, utc(2025, 5, 31, 22, 30));
    EXPECT_EQ(found[0].durationMin, 30);
    EXPECT_EQ(found[0].day, day(2025, 6, 1));
}

struct WallTime {
    const char* name;
    const char* tz;
    Day day;
    int hour, minute;
    Instant expected;
};

TEST(RecurrenceDays, WallTimesAcrossDaylightSaving) {
    // Wall times that don't exist or occur twice still give one fixed instant, and the choice
    // differs by zone. Berlin's skipped 02:30 becomes 01:30 UTC, shown as 03:30 on the clock,
    // while New York's becomes 06:30 UTC, shown as 01:30. For the repeated hour Berlin takes the
    // second pass and New York the first. A change to the conversion that picks one side for both
    // zones will fail here.
    const std::vector<WallTime> cases{
        {"Berlin winter", "Europe/Berlin", day(2025, 3, 29), 7, 0, utc(2025, 3, 29, 6)},
        {"Berlin summer", "Europe/Berlin", day(2025, 3, 30), 7, 0, utc(2025, 3, 30, 5)},
        {"Berlin skipped hour", "Europe/Berlin", day(2025, 3, 30), 2, 30, utc(2025, 3, 30, 1, 30)},
        {"Berlin repeated hour", "Europe/Berlin", day(2025, 10, 26), 2, 30, utc(2025, 10, 26, 1, 30)},
        {"New York skipped hour", "America/New_York", day(2025, 3, 9), 2, 30, utc(2025, 3, 9, 6, 30)},
        {"New York repeated hour", "America/New_York", day(2025, 11, 2), 1, 30, utc(2025, 11, 2, 5, 30)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zoned_wall_time_to_epoch(c.day, c.hour * 60 + c.minute, zone(c.tz)), c.expected) << c.name;
}

TEST(RecurrenceDays, SevenInTheMorningStaysSevenThroughTheClockChanges) {
    for (const char* tz : {"Europe/Berlin", "America/New_York"}) {
        const RecurringRule daily = rule("daily", at(tz, 2025, 3, 1), "07:00");
        // March 1 to November 29 is 245 days through October plus 29, so 274; November 30 is left
        // out because the range ends at its midnight. Both the spring and autumn changes of each
        // zone lie inside.
        const auto found = expand_occurrences(daily, at(tz, 2025, 3, 1), at(tz, 2025, 11, 30), zone(tz));
        EXPECT_EQ(found.size(), 274u) << tz;  // every day, none skipped or doubled
        for (const auto& o : found) {
            // Converting each instant back to local time proves the clock reading, which an even
            // 24-hour step would lose after the first change.
            EXPECT_EQ(local_minute_of_day(o.scheduledStart, zone(tz)), 7 * 60) << tz << " " << o.occurrenceDate;
            EXPECT_EQ(date_text(local_day(o.scheduledStart, zone(tz))), o.occurrenceDate) << tz;
        }
    }
    const auto berlin =
        expand_occurrences(rule("daily", at("Europe/Berlin", 2025, 3, 29), "07:00"), at("Europe/Berlin", 2025, 3, 29),
                           at("Europe/Berlin", 2025, 4, 1), zone("Europe/Berlin"));
    ASSERT_EQ(berlin.size(), 3u);
    // The clocks go forward on March 30, so 07:00 moves from 06:00 UTC to 05:00 UTC and the gap is
    // 23 hours.
    EXPECT_EQ(berlin[1].scheduledStart - berlin[0].scheduledStart, 23 * 60 * kMinuteMs);
}

TEST(RecurrenceDays, NextOccurrenceAfter) {
    const RecurringRule daily = rule("daily", at(kTokyo, 2025, 6, 1), "07:00");
    // The search is strictly after the given instant: asked at exactly 07:00 it gives the next
    // day, asked at 06:59 it gives the same day.
    EXPECT_EQ(next_occurrence_after(daily, at(kTokyo, 2025, 6, 3, 7), zone(kTokyo)), at(kTokyo, 2025, 6, 4, 7));
    EXPECT_EQ(next_occurrence_after(daily, at(kTokyo, 2025, 6, 3, 6, 59), zone(kTokyo)), at(kTokyo, 2025, 6, 3, 7));
    EXPECT_EQ(next_occurrence_after(daily, at(kTokyo, 2025, 5, 1), zone(kTokyo)), at(kTokyo, 2025, 6, 1, 7));

    RecurringRule inactive = daily;
    inactive.active = false;
    EXPECT_EQ(next_occurrence_after(inactive, at(kTokyo, 2025, 6, 3), zone(kTokyo)), std::nullopt);

    RecurringRule ended = daily;
    ended.endDate = at(kTokyo, 2025, 6, 5) + kDayMs - 1;
    // At 08:00 on the last day its 07:00 has passed and the end date blocks June 6, so there is no
    // result.
    EXPECT_EQ(next_occurrence_after(ended, at(kTokyo, 2025, 6, 5, 8), zone(kTokyo)), std::nullopt);

    // A yearly rule on the 31st is found a year ahead, in a month that has one.
    const RecurringRule yearly = rule("monthly", at(kTokyo, 2025, 1, 31), "09:00", {}, 12);
    // The hit lies 364 days and nine hours ahead, so a shorter search limit would wrongly report
    // none.
    EXPECT_EQ(next_occurrence_after(yearly, at(kTokyo, 2025, 2, 1), zone(kTokyo)), at(kTokyo, 2026, 1, 31, 9));
}

TEST(RecurrenceDays, DateAndTimeTexts) {
    EXPECT_EQ(parse_date_text("2024-02-29"), day(2024, 2, 29));
    // Parsing is strict about shape as well as value: digits must be padded, separators present
    // and the day real, so February 29 fails in 2025 though it passes in 2024.
    for (const char* bad : {"2025-02-29", "2025-2-01", "2025-13-01", "20250101", "", "2025-01-0x"})
        EXPECT_EQ(parse_date_text(bad), std::nullopt) << bad;
    EXPECT_EQ(date_text(day(987, 3, 7)), "0987-03-07");
    EXPECT_EQ(parse_time_of_day("23:59"), 23 * 60 + 59);
    for (const char* bad : {"24:00", "7:00", "07:60", "07-00", ""})
        EXPECT_EQ(parse_time_of_day(bad), std::nullopt) << bad;
    EXPECT_EQ(time_of_day_text(7 * 60 + 5), "07:05");
}

TEST(RecurrenceSeriesChange, WholeSeriesMovesByTheSameDays) {
    // A block every Monday and Wednesday from midnight of Wednesday June 4; its Wednesday
    // June 11 occurrence goes to Thursday June 12 at 10:00 for 45 minutes.
    RecurringRule block = rule("weekly", at(kTokyo, 2025, 6, 4), "09:00", {1, 3});
    block.endDate = at(kTokyo, 2025, 6, 30) + kDayMs - 1;
    const OccurrenceChange change{at(kTokyo, 2025, 6, 12, 10), 45, false};
    // The shift counts local calendar days from the occurrence's old day to the new start,
    // whatever the hours: June 11 to June 12 is 1.
    EXPECT_EQ(day_shift(day(2025, 6, 11), change, zone(kTokyo)), 1);

    // That one day is applied to everything: weekdays {1, 3} become {2, 4}, the start goes from
    // June 4 to June 5, and the end from June 30 to the last millisecond of July 1.
    const RecurringRule all = changed_rule(block, day(2025, 6, 11), change, zone(kTokyo));
    EXPECT_EQ(all.weekdays, (std::vector<int>{2, 4}));
    EXPECT_EQ(all.timeOfDay, "10:00");
    EXPECT_EQ(all.durationMin, 45);
    EXPECT_EQ(all.startDate, at(kTokyo, 2025, 6, 5));  // still its first day's midnight
    EXPECT_EQ(all.endDate, at(kTokyo, 2025, 7, 1) + kDayMs - 1);

    // The split rule begins at the moved occurrence's new day instead of the shifted series start.
    // Expanding from June 1 shows that nothing appears before June 12.
    const RecurringRule rest = split_rule(block, day(2025, 6, 11), change, zone(kTokyo));
    EXPECT_EQ(rest.startDate, at(kTokyo, 2025, 6, 12));
    EXPECT_EQ(rest.weekdays, (std::vector<int>{2, 4}));
    EXPECT_EQ(dates(expand_occurrences(rest, at(kTokyo, 2025, 6, 1), at(kTokyo, 2025, 6, 20), zone(kTokyo))),
              (std::vector<std::string>{"2025-06-12", "2025-06-17", "2025-06-19"}));
}

TEST(RecurrenceSeriesChange, StartTimeAllDayAndWeekdayWrap) {
    // A task rule starts at its first day's time; moving Sunday's occurrence back to Saturday
    // wraps the weekday and keeps the start at the new time.
    const RecurringRule task = rule("weekly", at(kTokyo, 2025, 6, 1, 9), "09:00", {0, 3});
    const OccurrenceChange earlier{at(kTokyo, 2025, 6, 7, 8), 60, false};
    const RecurringRule moved = changed_rule(task, day(2025, 6, 8), earlier, zone(kTokyo));
    // Weekdays count from Sunday as 0. A shift of -1 turns 3 into 2 and wraps 0 to 6, and the list
    // comes back in ascending order.
    EXPECT_EQ(moved.weekdays, (std::vector<int>{2, 6}));
    EXPECT_EQ(moved.startDate, at(kTokyo, 2025, 5, 31, 8));

    // An all-day change overrides the 30 minutes passed in: the time becomes midnight and the
    // length 0. The day is unchanged, so the shift is 0 and the weekdays stay.
    const OccurrenceChange all_day{at(kTokyo, 2025, 6, 8), 30, true};
    const RecurringRule whole_day = changed_rule(task, day(2025, 6, 8), all_day, zone(kTokyo));
    EXPECT_EQ(whole_day.timeOfDay, "00:00");
    EXPECT_EQ(whole_day.durationMin, 0);
    EXPECT_EQ(whole_day.allDay, true);
    EXPECT_EQ(whole_day.weekdays, task.weekdays);
}

}  // namespace
