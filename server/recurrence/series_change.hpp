#pragma once
// How a change made to one occurrence is carried to its series: the series moves by the
// same number of days (weekly weekdays with it) and takes the new time of day, length and
// all-day state.

#include "recurrence/local_time.hpp"
#include "records/recurring_rule.hpp"

namespace moradune::server::recurrence {

struct OccurrenceChange {
    Instant scheduledStart = 0;
    std::int64_t durationMin = 0;
    bool allDay = false;
};

// Days from the occurrence's own date to the date of its new start.
std::int64_t day_shift(Day occurrence_day, const OccurrenceChange& change, const date::time_zone& zone);

// The whole rule with the change made to its occurrence on `occurrence_day`.
records::RecurringRule changed_rule(const records::RecurringRule& rule, Day occurrence_day,
                                    const OccurrenceChange& change, const date::time_zone& zone);

// The part of the series from `occurrence_day` on, split off with the change: it starts on the
// moved occurrence's new day.
records::RecurringRule split_rule(const records::RecurringRule& rule, Day occurrence_day,
                                  const OccurrenceChange& change, const date::time_zone& zone);

}  // namespace moradune::server::recurrence
