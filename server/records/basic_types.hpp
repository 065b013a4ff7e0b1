#pragma once

#include <cstdint>
#include <string>

namespace moradune::records {

using Id = std::string;         // opaque, assigned by the backend
using Instant = std::int64_t;   // whole milliseconds since the Unix epoch (UTC)
using Minutes = std::int64_t;   // lengths and lead times
using TimeOfDay = std::string;  // "HH:MM", local time
using Colour = std::string;     // "#" and six hexadecimal digits
using DateText = std::string;   // "YYYY-MM-DD"

}  // namespace moradune::records
