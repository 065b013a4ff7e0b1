#pragma once

#include "records/basic_types.hpp"
#include "records/codec.hpp"

#include <optional>

namespace moradune::records {

// One completion as the activity view counts it.
struct CompletionMark {
    Instant at = 0;
    std::optional<Id> categoryId;

    bool operator==(const CompletionMark&) const = default;
};

template <>
struct RecordFields<CompletionMark> {
    static constexpr auto fields = std::tuple{
        field("at", &CompletionMark::at),
        field("categoryId", &CompletionMark::categoryId),
    };
};

}  // namespace moradune::records
