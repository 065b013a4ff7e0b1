/*
 * Carries a change made to one occurrence over to its rule. Both public functions take the shift
 * from day_shift and pass it to with_change, differing only in the day the resulting rule starts
 * on. All days and times of day are worked out in the given zone, so a move across a clock change
 * still counts whole calendar days. The rule passed in is left as it was, and the result is an
 * edited copy.
 */
#include "recurrence/series_change.hpp"

#include <algorithm>

namespace moradune::server::recurrence {
namespace {

// A rule's start is either its first day's midnight (time blocks) or that midnight plus the
// time of day (rules made from tasks); a moved start keeps its form.
Instant moved_start(const records::RecurringRule& rule, Day new_day, int minute_of_day, const date::time_zone& zone) {
    // Compares with the old day's own midnight to tell the two forms apart, so this has to look at
    // the rule before its start is replaced.
    const Day old_day = local_day(rule.startDate, zone);
    if (rule.startDate == local_midnight(old_day, zone)) return local_midnight(new_day, zone);
    return zoned_wall_time_to_epoch(new_day, minute_of_day, zone);
}

records::RecurringRule with_change(const records::RecurringRule& rule, std::int64_t shift, Day new_start_day,
                                   const OccurrenceChange& change, const date::time_zone& zone) {
    records::RecurringRule changed = rule;
    // An all-day change counts as minute 0, whatever time its scheduledStart carries.
    const int minute_of_day = change.allDay ? 0 : local_minute_of_day(change.scheduledStart, zone);
    changed.timeOfDay = time_of_day_text(minute_of_day);
    changed.durationMin = change.allDay ? 0 : change.durationMin;
    changed.allDay = change.allDay ? std::optional<bool>(true) : std::nullopt;
    changed.startDate = moved_start(rule, new_start_day, minute_of_day, zone);
    if (rule.endDate) {
        const Day end_day = local_day(*rule.endDate, zone);
        // The end's distance from its local midnight is kept, so an end late in its day stays
        // equally late in the shifted day.
        const Instant into_day = *rule.endDate - local_midnight(end_day, zone);
        changed.endDate = local_midnight(end_day + date::days{shift}, zone) + into_day;
    }
    if (rule.freq == "weekly" && rule.weekdays) {
        std::vector<int> weekdays;
        // The remainder of a negative number is negative in C++, hence the second step: weekday 1
        // shifted by -2 gives -1, then 6, so results stay within 0 to 6.
        for (int weekday : *rule.weekdays) weekdays.push_back(static_cast<int>(((weekday + shift) % 7 + 7) % 7));
        std::sort(weekdays.begin(), weekdays.end());
        // unique drops only neighbouring duplicates, so the sort has to come first.
        weekdays.erase(std::unique(weekdays.begin(), weekdays.end()), weekdays.end());
        changed.weekdays = weekdays;
    }
    return changed;
}

}  // namespace

// Negative when the occurrence moved to an earlier day, zero when only its time or length changed.
std::int64_t day_shift(Day occurrence_day, const OccurrenceChange& change, const date::time_zone& zone) {
    return (local_day(change.scheduledStart, zone) - occurrence_day).count();
}

records::RecurringRule changed_rule(const records::RecurringRule& rule, Day occurrence_day,
                                    const OccurrenceChange& change, const date::time_zone& zone) {
    const std::int64_t shift = day_shift(occurrence_day, change, zone);
    // The start moves by the shift: a rule starting on the 1st whose occurrence on the 10th goes
    // to the 12th now starts on the 3rd.
    return with_change(rule, shift, local_day(rule.startDate, zone) + date::days{shift}, change, zone);
}

records::RecurringRule split_rule(const records::RecurringRule& rule, Day occurrence_day,
                                  const OccurrenceChange& change, const date::time_zone& zone) {
    const std::int64_t shift = day_shift(occurrence_day, change, zone);
    // Here the same move starts the rule on the 12th, the moved occurrence's new day.
    return with_change(rule, shift, occurrence_day + date::days{shift}, change, zone);
}

}  // namespace moradune::server::recurrence
