/*
 * The stored form of a repeating task or time block, with the field table for its JSON. It holds
 * the pattern only; the recurrence code expands it into dated occurrences for a given zone and
 * time window.
 */
#pragma once

#include "records/basic_types.hpp"
#include "records/codec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace moradune::records {

// A task recurrence, or a time block when `kind` is "block".
struct RecurringRule {
    Id id;
    Id userId;
    std::string title;
    std::optional<std::string> kind;
    std::optional<Colour> color;
    std::optional<Id> categoryId;
    std::optional<std::string> notes;
    // Wall-clock time, so the occurrence keeps its local hour when the zone's offset changes.
    TimeOfDay timeOfDay;
    Minutes durationMin = 0;
    std::optional<bool> allDay;
    std::string freq;  // "daily", "weekly" or "monthly"
    // Every n-th day, week or month, by `freq`. Expansion treats an absent value, or one below 1,
    // as 1.
    std::optional<std::int64_t> interval;
    // Used by weekly rules only; a weekly rule without it, or with an empty list, never occurs.
    std::optional<std::vector<int>> weekdays;  // 0 = Sunday ... 6 = Saturday
    // Both the earliest permitted start and, through its local day, the point from which intervals
    // are counted.
    Instant startDate = 0;
    // Inclusive: an occurrence starting exactly at this instant is kept.
    std::optional<Instant> endDate;
    bool active = true;
    Instant createdAt = 0;
    Instant updatedAt = 0;

    bool operator==(const RecurringRule&) const = default;
};

// A time block is a rule of kind "block"; it shares the rule's record.
using TimeBlock = RecurringRule;

template <>
struct RecordFields<RecurringRule> {
    static constexpr auto fields = std::tuple{
        field("_id", &RecurringRule::id),
        field("userId", &RecurringRule::userId),
        field("title", &RecurringRule::title),
        field("kind", &RecurringRule::kind),
        field("color", &RecurringRule::color),
        field("categoryId", &RecurringRule::categoryId),
        field("notes", &RecurringRule::notes),
        field("timeOfDay", &RecurringRule::timeOfDay),
        field("durationMin", &RecurringRule::durationMin),
        field("allDay", &RecurringRule::allDay),
        field("freq", &RecurringRule::freq),
        field("interval", &RecurringRule::interval),
        field("weekdays", &RecurringRule::weekdays),
        field("startDate", &RecurringRule::startDate),
        field("endDate", &RecurringRule::endDate),
        field("active", &RecurringRule::active),
        field("createdAt", &RecurringRule::createdAt),
        field("updatedAt", &RecurringRule::updatedAt),
    };
};

}  // namespace moradune::records
