/*
 * A category as a plain value, with the field table through which the codec reads and writes it as
 * JSON.
 */
#pragma once

#include "records/basic_types.hpp"
#include "records/codec.hpp"

#include <optional>
#include <string>

namespace moradune::records {

struct Category {
    Id id;
    std::string name;
    Colour color;
    std::optional<std::string> emoji;
    std::optional<std::string> emojiSvg;
    // A double, so a fractional position such as 1.5 can sit between 1 and 2. Absent is distinct
    // from 0.
    std::optional<double> order;
    Instant createdAt = 0;

    bool operator==(const Category&) const = default;
};

template <>
struct RecordFields<Category> {
    static constexpr auto fields = std::tuple{
        field("_id", &Category::id),
        field("name", &Category::name),
        field("color", &Category::color),
        field("emoji", &Category::emoji),
        field("emojiSvg", &Category::emojiSvg),
        field("order", &Category::order),
        field("createdAt", &Category::createdAt),
    };
};

}  // namespace moradune::records
