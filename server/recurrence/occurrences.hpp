#pragma once
// Which days a recurring rule selects, evaluated in the rule's own zone. The documents
// evaluate rules with the same selection, so both sides see the same occurrences.

#include "recurrence/local_time.hpp"
#include "records/recurring_rule.hpp"

#include <optional>
#include <string>
#include <vector>

namespace moradune::server::recurrence {

struct Occurrence {
    Day day;
    std::string occurrenceDate;  // "YYYY-MM-DD"
    Instant scheduledStart = 0;
    std::int64_t durationMin = 0;

    bool operator==(const Occurrence&) const = default;
};

// The occurrences starting in [from, to), in order.
std::vector<Occurrence> expand_occurrences(const records::RecurringRule& rule, Instant from, Instant to,
                                           const date::time_zone& zone);

// The start of the first occurrence strictly after `after`, looking a bounded stretch ahead.
std::optional<Instant> next_occurrence_after(const records::RecurringRule& rule, Instant after,
                                             const date::time_zone& zone);

}  // namespace moradune::server::recurrence
