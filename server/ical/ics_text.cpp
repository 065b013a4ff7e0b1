/*
 * Produces the pieces from which the feed's lines are made. Text written by a user goes through
 * escape_text first and then into append_line, which folds what it gets but escapes nothing, so a
 * raw line break in a value would end the line early. Date-times are made from epoch milliseconds.
 */
#include "ical/ics_text.hpp"

#include <date/date.h>

#include <chrono>
#include <cstdio>

namespace moradune::server::ical {
namespace {

constexpr std::size_t kMaxLineOctets = 75;

// UTF-8 continuation bytes have the form 10xxxxxx.
bool continues_sequence(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            case '\n': out += "\\n"; break;
            case '\r':
                if (i + 1 < text.size() && text[i + 1] == '\n') break;  // CRLF is one break
                out += "\\n";
                break;
            default:
                // Other control characters are not allowed in a content line.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
                out += c;
        }
    }
    return out;
}

void append_line(std::string& out, std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append(1, ':').append(value);
    std::size_t start = 0;
    std::size_t room = kMaxLineOctets;
    // A line of exactly 75 octets stays whole; 200 ASCII octets become pieces of 75, 74 and 51,
    // the later two behind a space.
    while (line.size() - start > room) {
        std::size_t cut = start + room;
        while (cut > start && continues_sequence(static_cast<unsigned char>(line[cut]))) --cut;
        out.append(line, start, cut - start).append("\r\n ");
        start = cut;
        room = kMaxLineOctets - 1;  // the leading space counts
    }
    out.append(line, start, std::string::npos).append("\r\n");
}

std::string utc_date_time(std::int64_t instant) {
    const auto time = date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(instant));
    // Floor and not a cast: before 1970 truncation would round towards zero and leave a negative
    // time of day. With floor, -1 ms gives 19691231T235959Z.
    const auto day = date::floor<date::days>(time);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss clock{date::floor<std::chrono::seconds>(time - day)};
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace moradune::server::ical
