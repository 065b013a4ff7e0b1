/*
 * Turns the JSON text of Google Calendar answers into calendar, colour and event records, and
 * converts between RFC 3339 text and epoch milliseconds. Each reader parses the body into an
 * object, walks its entries through the small field helpers and, for paged answers, hands back the
 * token of the next page. A broken structure, id or event time throws `CalendarFormatError` and
 * discards the whole page, while unusable colours are dropped or replaced. No state is kept
 * between calls, so following the pages is left to the caller.
 */
#include "google/calendar_json.hpp"

#include "functions/registry.hpp"

#include <chrono>
#include <cstdio>

namespace moradune::server::google {
namespace {

Json parse_object(std::string_view body, const char* what) {
    // With exceptions switched off, bad JSON gives a discarded value, which is not an object, so
    // syntax errors and wrong top-level types meet in the same refusal.
    Json value = Json::parse(body, nullptr, false);
    if (!value.is_object()) throw CalendarFormatError(std::string("Google answered a malformed ") + what);
    return value;
}

// A missing field and an explicit null both give none; a value of another type is refused.
std::optional<std::string> text_field(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw CalendarFormatError(std::string("Google answered a non-text `") + name + "`");
    return found->get<std::string>();
}

std::string lower_colour(std::string colour) {
    for (auto& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return colour;
}

// Text that is not a colour counts as absent, so a bad colour does not cost the page. Lowering the
// case first gives equal colours one spelling.
std::optional<std::string> colour_field(const Json& object, const char* name) {
    auto text = text_field(object, name);
    if (!text) return std::nullopt;
    auto colour = lower_colour(*text);
    if (!functions::is_colour(colour)) return std::nullopt;
    return colour;
}

std::optional<std::string> next_page(const Json& page) { return text_field(page, "nextPageToken"); }

// Returns a reference into `page`, which must outlive its use. The static empty array gives a page
// without `items` something lasting to refer to.
const Json& items_of(const Json& page) {
    static const Json empty = Json::array();
    const auto found = page.find("items");
    if (found == page.end() || found->is_null()) return empty;
    if (!found->is_array()) throw CalendarFormatError("Google answered a non-list `items`");
    return *found;
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text already checked to be digits, and short enough for an int: the callers pass at most
// four characters.
int number(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// The fixed positions are checked before any slice is converted, so `2024-5-1` fails on its
// length.
std::optional<std::chrono::sys_days> calendar_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) ||
        !digits(text.substr(5, 2)) || !digits(text.substr(8, 2))) {
        return std::nullopt;
    }
    const std::chrono::year_month_day day{std::chrono::year{number(text.substr(0, 4))},
                                          std::chrono::month{static_cast<unsigned>(number(text.substr(5, 2)))},
                                          std::chrono::day{static_cast<unsigned>(number(text.substr(8, 2)))}};
    // The shape alone would let through days such as 2023-02-30.
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day};
}

}  // namespace

std::optional<std::string> range_problem(std::int64_t time_min, std::int64_t time_max) {
    // An empty range is refused too, while one of exactly 57 days passes.
    if (time_max <= time_min) return "Invalid calendar range";
    if (time_max - time_min > kMaxRangeMs) return "Calendar range must not exceed 57 days";
    return std::nullopt;
}

bool is_calendar_date(std::string_view text) { return calendar_day(text).has_value(); }

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    // The shortest accepted form, `2024-05-01T09:30:00Z`, has 20 characters, so index 19 below
    // always exists.
    if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const auto day = calendar_day(text.substr(0, 10));
    const auto hh = text.substr(11, 2), mm = text.substr(14, 2), ss = text.substr(17, 2);
    if (!day || !digits(hh) || !digits(mm) || !digits(ss)) return std::nullopt;
    // A second of 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (number(hh) > 23 || number(mm) > 59 || number(ss) > 60) return std::nullopt;
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (text[at] == '.') {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + 1) return std::nullopt;
        // Digits past the third are cut, not rounded, which also keeps the number small however
        // long the fraction is. `.1239` gives 123, and `.5` gives 5, which the loop below scales
        // to 500.
        const auto fraction = std::string(text.substr(at + 1, std::min<std::size_t>(3, end - at - 1)));
        millis = number(fraction);
        for (std::size_t i = fraction.size(); i < 3; ++i) millis *= 10;
        at = end;
    }
    std::int64_t offset_minutes = 0;
    const auto zone = text.substr(at);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone.substr(1, 2)) &&
               digits(zone.substr(4, 2))) {
        offset_minutes = number(zone.substr(1, 2)) * 60 + number(zone.substr(4, 2));
        if (zone[0] == '-') offset_minutes = -offset_minutes;
    } else {
        return std::nullopt;
    }
    // Local time minus its offset is UTC: `1970-01-01T01:00:00+01:00` gives 3600 - 3600 = 0.
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(day->time_since_epoch()).count() +
                                 number(hh) * 3600 + number(mm) * 60 + number(ss) - offset_minutes * 60;
    return seconds * 1000 + millis;
}

std::string format_rfc3339(std::int64_t epoch_ms) {
    const std::chrono::sys_time<std::chrono::milliseconds> instant{std::chrono::milliseconds{epoch_ms}};
    // Floor, not truncation, keeps the time of day positive before 1970: -1 ms becomes
    // 23:59:59.999 on 1969-12-31.
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{instant - day};
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return out;
}

CalendarListPage read_calendar_list(std::string_view body) {
    const Json page = parse_object(body, "calendar list");
    CalendarListPage result;
    for (const auto& item : items_of(page)) {
        if (!item.is_object()) throw CalendarFormatError("Google answered a malformed calendar");
        auto id = text_field(item, "id");
        if (!id || id->empty()) throw CalendarFormatError("Google answered a calendar without `id`");
        // Skipped only after the id check, so even a deleted calendar without an id refuses the
        // page.
        if (item.value("deleted", false) == true) continue;
        auto name = text_field(item, "summaryOverride");
        // The user's own name for the calendar wins unless it is empty; the id stands in when
        // there is no `summary` either.
        if (!name || name->empty()) name = text_field(item, "summary");
        const auto primary = item.find("primary");
        result.calendars.push_back({*id, name.value_or(*id), colour_field(item, "backgroundColor").value_or("#4285f4"),
                                    primary != item.end() && primary->is_boolean() && primary->get<bool>()});
    }
    result.next_page_token = next_page(page);
    return result;
}

std::map<std::string, std::string> read_event_colors(std::string_view body) {
    const Json page = parse_object(body, "colour list");
    std::map<std::string, std::string> colours;
    const auto events = page.find("event");
    // An answer without event colours gives an empty map, and events then simply carry no colour
    // of their own.
    if (events == page.end() || !events->is_object()) return colours;
    for (const auto& [id, entry] : events->items()) {
        if (!entry.is_object()) continue;
        if (auto colour = colour_field(entry, "background")) colours[id] = *colour;
    }
    return colours;
}

EventsPage read_events(std::string_view body, const CalendarLook& look,
                       const std::map<std::string, std::string>& event_colors) {
    const Json page = parse_object(body, "event list");
    EventsPage result;
    for (const auto& item : items_of(page)) {
        if (!item.is_object()) throw CalendarFormatError("Google answered a malformed event");
        const auto status = text_field(item, "status");
        // Comes before the checks on id and times, since a cancelled entry may lack its times. A
        // missing status does not match and the event is kept.
        if (status == "cancelled") continue;
        const auto id = text_field(item, "id");
        if (!id || id->empty()) throw CalendarFormatError("Google answered an event without `id`");
        const auto start = item.find("start"), end = item.find("end");
        if (start == item.end() || end == item.end() || !start->is_object() || !end->is_object()) {
            throw CalendarFormatError("Google answered an event without its start and end");
        }
        Json event{{"connectionId", look.connection_id},
                   {"calendarId", look.calendar_id},
                   {"eventId", *id},
                   {"title", text_field(item, "summary").value_or("")},
                   {"calendarName", look.name},
                   {"calendarColor", look.color}};
        const auto start_date = text_field(*start, "date"), end_date = text_field(*end, "date");
        // A `date` on either side makes the event all-day, and then both sides need one.
        if (start_date || end_date) {
            // Dates of this fixed width sort as text in calendar order. The end is exclusive, so a
            // one-day event runs from 2024-05-01 to 2024-05-02 and equal dates are refused.
            if (!start_date || !end_date || !is_calendar_date(*start_date) || !is_calendar_date(*end_date) ||
                *end_date <= *start_date) {
                throw CalendarFormatError("Google answered an all-day event with malformed dates");
            }
            event["allDay"] = true;
            event["startDate"] = *start_date;
            event["endDateExclusive"] = *end_date;
        } else {
            const auto from = parse_rfc3339(text_field(*start, "dateTime").value_or(""));
            const auto to = parse_rfc3339(text_field(*end, "dateTime").value_or(""));
            // Unlike all-day dates, equal times are accepted, so an event may have no length.
            if (!from || !to || *to < *from) throw CalendarFormatError("Google answered an event with malformed times");
            event["allDay"] = false;
            event["start"] = *from;
            event["end"] = *to;
        }
        if (status) event["status"] = *status;
        // Links with another scheme are left out without refusing the event.
        if (auto link = text_field(item, "htmlLink"); link && link->starts_with("https://")) event["htmlLink"] = *link;
        if (auto colour_id = text_field(item, "colorId")) {
            // An id missing from the map leaves `eventColor` unset; `calendarColor` is there
            // either way.
            if (const auto found = event_colors.find(*colour_id); found != event_colors.end()) {
                event["eventColor"] = found->second;
            }
        }
        if (look.emoji) event["calendarEmoji"] = *look.emoji;
        result.events.push_back(std::move(event));
    }
    result.next_page_token = next_page(page);
    return result;
}

}  // namespace moradune::server::google
