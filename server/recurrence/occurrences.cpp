/*
 * Turns a recurrence rule into concrete occurrences by walking the local days of a window, working
 * out the start instant on each, and asking whether the rule selects that day. Selection depends
 * only on the day and the rule's anchor day, not on earlier occurrences, so any window gives the
 * same answer for the same day. Finding the next occurrence is the same expansion over a window
 * starting at the given instant.
 */
#include "recurrence/occurrences.hpp"

#include <algorithm>

namespace moradune::server::recurrence {
namespace {

// Stays within 0 to b - 1 for negative a: modulo(-3, 2) is 1, where % gives -1.
std::int64_t modulo(std::int64_t a, std::int64_t b) { return ((a % b) + b) % b; }

std::int64_t interval_of(const records::RecurringRule& rule) {
    return std::max<std::int64_t>(1, rule.interval.value_or(1));
}

// Weeks begin on Sunday, as c_encoding() numbers Sunday 0.
Day week_start(Day day) { return day - date::days{date::weekday{day}.c_encoding()}; }

// Running month count, so differences cross years: December 2025 is 24312 and January 2026 is
// 24313.
std::int64_t month_number(const date::year_month_day& ymd) {
    return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month());
}

bool selects(const records::RecurringRule& rule, Day anchor, Day day) {
    const std::int64_t interval = interval_of(rule);
    if (rule.freq == "daily") return modulo((day - anchor).count(), interval) == 0;
    if (rule.freq == "weekly") {
        const auto weekday = static_cast<int>(date::weekday{day}.c_encoding());
        const auto& weekdays = rule.weekdays;
        if (!weekdays || std::find(weekdays->begin(), weekdays->end(), weekday) == weekdays->end()) return false;
        // Compares whole weeks, not days, so with an interval of 2 every listed weekday of the
        // anchor's week is on and the whole next week is off.
        return modulo((week_start(day) - week_start(anchor)).count() / 7, interval) == 0;
    }
    if (rule.freq == "monthly") {
        const date::year_month_day first{anchor};
        const date::year_month_day here{day};
        if (modulo(month_number(here) - month_number(first), interval) != 0) return false;
        const auto last = date::year_month_day_last{here.year(), date::month_day_last{here.month()}}.day();
        // A rule anchored on the 31st falls on 30 April, then on the 31st again in May, because
        // the anchor's day is clamped afresh each month.
        return here.day() == std::min(first.day(), last);
    }
    return false;
}

}  // namespace

std::vector<Occurrence> expand_occurrences(const records::RecurringRule& rule, Instant from, Instant to,
                                           const date::time_zone& zone) {
    std::vector<Occurrence> found;
    const auto minute_of_day = parse_time_of_day(rule.timeOfDay);
    if (!rule.active || !minute_of_day || from >= to) return found;
    const Day anchor = local_day(rule.startDate, zone);
    for (Day day = local_day(from, zone);; day += date::days{1}) {
        const Instant start = zoned_wall_time_to_epoch(day, *minute_of_day, zone);
        // The window excludes `to`. Later days start later, so the walk can stop here, whereas a
        // start that is too early only skips its day.
        if (start >= to) break;
        // The anchor day itself can be skipped: a rule whose startDate is noon has no 09:00
        // occurrence that day.
        if (start < from || start < rule.startDate || (rule.endDate && start > *rule.endDate)) continue;
        if (selects(rule, anchor, day)) found.push_back({day, date_text(day), start, rule.durationMin});
    }
    return found;
}

std::optional<Instant> next_occurrence_after(const records::RecurringRule& rule, Instant after,
                                             const date::time_zone& zone) {
    // Bounds the search so that a rule with nothing ahead still ends; a monthly rule with interval
    // 3 looks 133 days ahead.
    const std::int64_t days = rule.freq == "monthly" ? interval_of(rule) * 31 + 40 : 400;
    // Expansion includes a start equal to `after`, so the strict comparison is what moves on to
    // the following one.
    for (const Occurrence& occurrence : expand_occurrences(rule, after, after + days * kDayMs, zone))
        if (occurrence.scheduledStart > after) return occurrence.scheduledStart;
    return std::nullopt;
}

}  // namespace moradune::server::recurrence
