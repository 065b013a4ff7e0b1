/*
 * Plain value records for linked calendar accounts, nested as account list, account and calendar,
 * plus a flat event record that points back to its calendar by ids. Each struct has a field table,
 * which the generic codec walks to read JSON into the struct and to write it out again. Nested
 * records need no code of their own, because the codec recurses through the vectors. A member that
 * is not optional must be present in the JSON, whatever default it has here.
 */
#pragma once

// The Google Calendar connections of a user and the events of their visible calendars.

#include "records/basic_types.hpp"
#include "records/codec.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace moradune::records {

struct ConnectedCalendar {
    Id id;
    std::string googleCalendarId;
    std::string name;
    Colour color;
    // Three states: absent, false and true. Testing the optional itself only asks whether it is
    // present, so read the value as well.
    std::optional<bool> primary;
    // The default serves records built in code; reading JSON without "visible" fails instead of
    // falling back to true.
    bool visible = true;
    std::optional<std::string> displayName;
    std::optional<std::string> emoji;
    std::optional<std::string> emojiSvg;
    std::optional<Colour> displayColor;

    bool operator==(const ConnectedCalendar&) const = default;
};

struct GoogleConnection {
    Id id;
    std::string googleEmail;
    std::string status;       // "connected", "reauth_required", anything else is a sync error
    // Any JSON value is taken as it stands, null included, but the key itself must be there.
    nlohmann::json revision;  // opaque: compared only for equality
    std::vector<ConnectedCalendar> calendars;

    bool operator==(const GoogleConnection&) const = default;
};

struct CalendarOverview {
    // 3 and 3.0 both read as 3, while 2.5 or a quoted "3" is refused.
    std::int64_t maxAccounts = 0;
    std::vector<GoogleConnection> connections;

    bool operator==(const CalendarOverview&) const = default;
};

// A timed event carries `start` and `end`; an all-day event also carries its days as
// `startDate` and `endDateExclusive`.
struct GoogleEvent {
    Id connectionId;
    std::string calendarId;  // the calendar's googleCalendarId
    std::string eventId;
    std::string title;
    bool allDay = false;
    Instant start = 0;
    Instant end = 0;
    // An event on the 5th alone has the 5th here and the 6th as its exclusive end. The codec reads
    // each date on its own and does not tie either to `allDay`.
    std::optional<DateText> startDate;
    std::optional<DateText> endDateExclusive;
    std::optional<std::string> status;
    std::optional<std::string> htmlLink;
    std::string calendarName;
    Colour calendarColor;
    std::optional<Colour> eventColor;
    std::optional<std::string> calendarEmoji;

    bool operator==(const GoogleEvent&) const = default;
};

template <>
struct RecordFields<ConnectedCalendar> {
    // The strings are the JSON keys, so changing one changes the wire format, while renaming a
    // member does not. A member missing from this tuple is neither read nor written.
    static constexpr auto fields = std::tuple{
        field("_id", &ConnectedCalendar::id),
        field("googleCalendarId", &ConnectedCalendar::googleCalendarId),
        field("name", &ConnectedCalendar::name),
        field("color", &ConnectedCalendar::color),
        field("primary", &ConnectedCalendar::primary),
        field("visible", &ConnectedCalendar::visible),
        field("displayName", &ConnectedCalendar::displayName),
        field("emoji", &ConnectedCalendar::emoji),
        field("emojiSvg", &ConnectedCalendar::emojiSvg),
        field("displayColor", &ConnectedCalendar::displayColor),
    };
};

template <>
struct RecordFields<GoogleConnection> {
    static constexpr auto fields = std::tuple{
        field("_id", &GoogleConnection::id),
        field("googleEmail", &GoogleConnection::googleEmail),
        field("status", &GoogleConnection::status),
        field("revision", &GoogleConnection::revision),
        field("calendars", &GoogleConnection::calendars),
    };
};

template <>
struct RecordFields<CalendarOverview> {
    static constexpr auto fields = std::tuple{
        field("maxAccounts", &CalendarOverview::maxAccounts),
        field("connections", &CalendarOverview::connections),
    };
};

template <>
struct RecordFields<GoogleEvent> {
    // Fields are read in this order and the first bad one ends the read, so an error names a
    // single field.
    static constexpr auto fields = std::tuple{
        field("connectionId", &GoogleEvent::connectionId),
        field("calendarId", &GoogleEvent::calendarId),
        field("eventId", &GoogleEvent::eventId),
        field("title", &GoogleEvent::title),
        field("allDay", &GoogleEvent::allDay),
        field("start", &GoogleEvent::start),
        field("end", &GoogleEvent::end),
        field("startDate", &GoogleEvent::startDate),
        field("endDateExclusive", &GoogleEvent::endDateExclusive),
        field("status", &GoogleEvent::status),
        field("htmlLink", &GoogleEvent::htmlLink),
        field("calendarName", &GoogleEvent::calendarName),
        field("calendarColor", &GoogleEvent::calendarColor),
        field("eventColor", &GoogleEvent::eventColor),
        field("calendarEmoji", &GoogleEvent::calendarEmoji),
    };
};

}  // namespace moradune::records
