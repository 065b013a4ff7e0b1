/*
 * The non-template half of the JSON codec: errors that carry the path to the bad field, and the
 * strict conversion of JSON numbers to 64-bit integers. A reader throws with an empty path, and
 * each enclosing list or record adds its own step through `inside` as the error travels outwards.
 */
#include "records/codec.hpp"

#include <cmath>

namespace moradune::records {
namespace {

std::string describe(const std::string& field, const std::string& problem) {
    if (field.empty()) return "record: " + problem;
    return "field \"" + field + "\": " + problem;
}

}  // namespace

// The base class is initialised first, so the message is built before the two strings are moved
// from.
RecordError::RecordError(std::string field, std::string problem)
    : std::runtime_error(describe(field, problem)), field_(std::move(field)), problem_(std::move(problem)) {}

RecordError RecordError::inside(std::string_view parent) const {
    std::string path(parent);
    if (!field_.empty()) {
        // An index joins without a dot: "name" inside "[2]" gives "[2].name", and that inside
        // "calendars" gives "calendars[2].name".
        if (field_.front() != '[') path += '.';
        path += field_;
    }
    return RecordError(std::move(path), problem_);
}

namespace codec {

void expected(std::string_view what) { throw RecordError("", "expected " + std::string(what)); }

std::optional<std::int64_t> integer_of(const nlohmann::json& value) {
    // The library counts unsigned numbers as integers too; they are left to the next branch, where
    // a value above the signed range is refused instead of wrapping.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (!std::in_range<std::int64_t>(number)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exactly representable; anything at or past it would overflow the cast.
        constexpr double kLimit = 9223372036854775808.0;
        // 3.0 passes and 3.5 does not. The lower bound is inclusive because -2^63 itself fits.
        if (!std::isfinite(number) || std::trunc(number) != number || number >= kLimit || number < -kLimit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace codec
}  // namespace moradune::records
