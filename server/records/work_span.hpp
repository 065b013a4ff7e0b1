#pragma once

#include "records/basic_types.hpp"
#include "records/codec.hpp"

#include <optional>

namespace moradune::records {

// Time really spent on a task. A span still running has no end; a user has at most one.
struct WorkSpan {
    Id id;
    Id taskId;
    Instant startedAt = 0;
    std::optional<Instant> endedAt;
    Instant createdAt = 0;
    Instant updatedAt = 0;

    bool operator==(const WorkSpan&) const = default;
};

template <>
struct RecordFields<WorkSpan> {
    static constexpr auto fields = std::tuple{
        field("_id", &WorkSpan::id),
        field("taskId", &WorkSpan::taskId),
        field("startedAt", &WorkSpan::startedAt),
        field("endedAt", &WorkSpan::endedAt),
        field("createdAt", &WorkSpan::createdAt),
        field("updatedAt", &WorkSpan::updatedAt),
    };
};

}  // namespace moradune::records
