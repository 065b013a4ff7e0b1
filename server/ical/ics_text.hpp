#pragma once
// The text layer of iCalendar (RFC 5545): escaped values, folded content lines, and the
// date and date-time forms the feed writes.

#include <cstdint>
#include <string>
#include <string_view>

namespace moradune::server::ical {

// A TEXT value with backslash, semicolon, comma and line breaks escaped.
std::string escape_text(std::string_view text);

// Appends "NAME:VALUE" (the name may carry parameters) as content lines of at most 75
// octets, each continuation starting with a space, never splitting a UTF-8 sequence.
void append_line(std::string& out, std::string_view name, std::string_view value);

// Epoch ms as a UTC date-time, "20260321T073000Z" (seconds are truncated).
std::string utc_date_time(std::int64_t instant);

}  // namespace moradune::server::ical
