/*
 * A task as a plain value, with the field table that drives its JSON form. Most of its state is
 * optional, and absence carries meaning: it is kept apart from zero, false or an empty string, and
 * the key is left out on writing. An explicit null is refused on reading, so a field is cleared by
 * omitting it.
 */
#pragma once

#include "records/basic_types.hpp"
#include "records/codec.hpp"

#include <optional>
#include <string>

namespace moradune::records {

// One task, or one occurrence of a time block (`kind` "block").
struct Task {
    Id id;
    std::string title;
    std::string status;  // "open", "done" or "carried"
    std::optional<std::string> kind;
    // Test for presence, not for a non-zero value: 0 is a real instant, the epoch.
    std::optional<Instant> scheduledStart;
    std::optional<Minutes> durationMin;
    std::optional<bool> allDay;
    std::optional<Id> categoryId;
    // A double, so fractional positions survive a round trip.
    std::optional<double> inboxOrder;
    std::optional<std::string> notes;
    Instant createdAt = 0;
    Instant updatedAt = 0;
    std::optional<Instant> completedAt;
    // These links are bare ids; reading a task does not check that the other task exists or links
    // back.
    std::optional<Id> continuedFromTaskId;
    std::optional<Id> continuedToTaskId;
    std::optional<Id> recurringTaskId;
    std::optional<Colour> color;
    std::optional<Instant> deletedAt;

    bool operator==(const Task&) const = default;
};

template <>
struct RecordFields<Task> {
    static constexpr auto fields = std::tuple{
        field("_id", &Task::id),
        field("title", &Task::title),
        field("status", &Task::status),
        field("kind", &Task::kind),
        field("scheduledStart", &Task::scheduledStart),
        field("durationMin", &Task::durationMin),
        field("allDay", &Task::allDay),
        field("categoryId", &Task::categoryId),
        field("inboxOrder", &Task::inboxOrder),
        field("notes", &Task::notes),
        field("createdAt", &Task::createdAt),
        field("updatedAt", &Task::updatedAt),
        field("completedAt", &Task::completedAt),
        field("continuedFromTaskId", &Task::continuedFromTaskId),
        field("continuedToTaskId", &Task::continuedToTaskId),
        field("recurringTaskId", &Task::recurringTaskId),
        field("color", &Task::color),
        field("deletedAt", &Task::deletedAt),
    };
};

}  // namespace moradune::records
