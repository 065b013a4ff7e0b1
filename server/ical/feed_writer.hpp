#pragma once
// The planner as an iCalendar feed: a pure function from a user's tasks and time blocks to
// the text any calendar program subscribes to.

#include "functions/rule_rows.hpp"
#include "records/task.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace moradune::server::ical {

inline constexpr std::int64_t kFeedDaysBack = 90;
inline constexpr std::int64_t kFeedDaysAhead = 400;

// An occurrence of a block that the user moved by itself: it overrides its rule's date.
struct MovedOccurrence {
    std::string occurrence_date;  // "YYYY-MM-DD", the date the rule gave it
    std::int64_t start = 0;
    std::int64_t duration_min = 0;
    std::int64_t updated_at = 0;
};

struct FeedBlock {
    functions::RuleRow rule;
    std::vector<MovedOccurrence> moved;
};

struct FeedContent {
    std::vector<records::Task> tasks;  // scheduled tasks of the window, carried ones left out
    std::vector<FeedBlock> blocks;     // active time blocks that reach into the window
    std::string time_zone;             // IANA zone in which all-day tasks are dates
    bool include_notes = false;
};

// Timed tasks are UTC date-times; all-day tasks are dates; blocks repeat by RRULE in their
// own zone, with that zone's VTIMEZONE. UIDs are the record ids, so that a subscriber
// updates an event in place; SEQUENCE and LAST-MODIFIED follow each record's last change.
std::string write_feed(const FeedContent& content);

}  // namespace moradune::server::ical
