/*
 * Reads iCalendar text through libical and turns it into a calendar's name and colour, or into a
 * sorted list of single events within a time window. For the list, zone names are repaired first,
 * then the occurrences that have an event of their own are noted, and then each event is placed
 * once or walked through its repetitions. Both readers hold the same lock from before parsing
 * until the component tree is freed. Inner times are epoch seconds, while the window and the
 * resulting instants are in milliseconds.
 */
#include "ical/published_calendar.hpp"

#include "ical/vtimezone.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <tuple>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace moradune::server::ical {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

using Root = std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)>;

// The common zones of CLDR's Windows table, as Outlook and Exchange name them in TZID.
const std::map<std::string, std::string>& windows_zones() {
    static const std::map<std::string, std::string> zones{
        {"AUS Eastern Standard Time", "Australia/Sydney"},
        {"Central Europe Standard Time", "Europe/Budapest"},
        {"Central European Standard Time", "Europe/Warsaw"},
        {"Central Standard Time", "America/Chicago"},
        {"China Standard Time", "Asia/Shanghai"},
        {"E. Europe Standard Time", "Europe/Chisinau"},
        {"Eastern Standard Time", "America/New_York"},
        {"FLE Standard Time", "Europe/Kiev"},
        {"GMT Standard Time", "Europe/London"},
        {"GTB Standard Time", "Europe/Bucharest"},
        {"Greenwich Standard Time", "Atlantic/Reykjavik"},
        {"India Standard Time", "Asia/Kolkata"},
        {"Korea Standard Time", "Asia/Seoul"},
        {"Mountain Standard Time", "America/Denver"},
        {"New Zealand Standard Time", "Pacific/Auckland"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"Romance Standard Time", "Europe/Paris"},
        {"Russian Standard Time", "Europe/Moscow"},
        {"Singapore Standard Time", "Asia/Singapore"},
        {"Taipei Standard Time", "Asia/Taipei"},
        {"Tokyo Standard Time", "Asia/Tokyo"},
        {"US Mountain Standard Time", "America/Phoenix"},
        {"UTC", "UTC"},
        {"W. Europe Standard Time", "Europe/Berlin"},
    };
    return zones;
}

// The returned pointer owns the whole tree; components and properties found in it are borrowed and
// die with it. Throws CalendarFormatError instead of returning null.
Root parse(const std::string& text) {
    if (text.find("BEGIN:VCALENDAR") == std::string::npos) throw CalendarFormatError("the answer is no iCalendar file");
    Root root(icalparser_parse_string(text.c_str()), icalcomponent_free);
    if (!root) throw CalendarFormatError("the calendar cannot be read");
    // libical wraps several top-level components in an XROOT; only the first VCALENDAR inside is
    // kept.
    if (icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
        icalcomponent* inner = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
        if (!inner) throw CalendarFormatError("the calendar cannot be read");
        // Detached before the reset, because freeing the wrapper would free its children too and
        // leave `inner` dangling.
        icalcomponent_remove_component(root.get(), inner);
        root.reset(inner);
    }
    if (icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT)
        throw CalendarFormatError("the calendar cannot be read");
    return root;
}

// Names are compared exactly, with case. A property with an empty value is passed over, and the
// search goes on to the next one of that name.
std::optional<std::string> x_property(icalcomponent* calendar, const char* name) {
    for (auto* property = icalcomponent_get_first_property(calendar, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(calendar, ICAL_ANY_PROPERTY)) {
        const char* property_name = icalproperty_get_property_name(property);
        if (property_name && std::string(property_name) == name) {
            const char* value = icalproperty_get_value_as_string(property);
            // Copied at once, since libical hands out this text from temporary memory of its own.
            if (value && *value) return std::string(value);
        }
    }
    return std::nullopt;
}

// Takes only the #rrggbb form and drops what follows: "#FF2968FF" becomes "#ff2968", while a
// colour name such as "red" gives none.
std::optional<std::string> hex_colour(std::optional<std::string> text) {
    if (!text || text->size() < 7 || (*text)[0] != '#') return std::nullopt;
    auto colour = text->substr(0, 7);
    if (!std::all_of(colour.begin() + 1, colour.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        return std::nullopt;
    std::transform(colour.begin(), colour.end(), colour.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return colour;
}

// A TZID that names neither a VTIMEZONE of the file nor a zone libical knows is a Windows name
// more often than not: it is renamed to its IANA zone where one is known.
void resolve_zone_names(icalcomponent* calendar, icalcomponent* event) {
    // Has to run before the event's times are read, because they find their zone through this
    // parameter.
    for (auto* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
        if (!tzid) continue;
        const std::string name = icalparameter_get_tzid(tzid);
        // The file's own definition wins, so a VTIMEZONE called "Tokyo Standard Time" is used as
        // it is and not replaced from the table.
        if (icalcomponent_get_timezone(calendar, name.c_str()) || icaltimezone_get_builtin_timezone(name.c_str()))
            continue;
        if (const auto iana = iana_zone_for_windows_name(name)) icalparameter_set_tzid(tzid, iana->c_str());
    }
}

std::string date_text(std::int64_t seconds) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

std::int64_t seconds_of(icaltimetype time) {
    // A date, or a floating time, is read in UTC: all-day events are dates on every machine.
    if (time.is_date || !time.zone)
        return static_cast<std::int64_t>(icaltime_as_timet_with_zone(time, icaltimezone_get_utc_timezone()));
    return static_cast<std::int64_t>(icaltime_as_timet_with_zone(time, time.zone));
}

struct EventLook {
    std::string uid, title;
    std::optional<std::string> link;
    bool tentative = false;
    bool all_day = false;
    std::int64_t length = 0;  // seconds
};

EventLook look_of(icalcomponent* event) {
    EventLook look;
    const char* uid = icalcomponent_get_uid(event);
    look.uid = uid ? uid : "";
    const char* summary = icalcomponent_get_summary(event);
    look.title = summary ? summary : "";
    if (auto* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) {
        const char* value = icalproperty_get_url(url);
        if (value && std::string_view(value).starts_with("https://")) look.link = value;
    }
    look.tentative = icalcomponent_get_status(event) == ICAL_STATUS_TENTATIVE;
    const auto start = icalcomponent_get_dtstart(event);
    look.all_day = start.is_date != 0;
    auto end = icalcomponent_get_dtend(event);  // DURATION is taken into account by libical
    if (icaltime_is_null_time(end)) {
        // Without an end, a date lasts one day and a timed event has no length.
        look.length = look.all_day ? kDaySeconds : 0;
    } else {
        // An end before the start counts as length 0, which for all-day events becomes one day.
        look.length = std::max<std::int64_t>(0, seconds_of(end) - seconds_of(start));
        if (look.all_day && look.length == 0) look.length = kDaySeconds;
    }
    return look;
}

PublishedEvent event_at(const EventLook& look, std::int64_t start, bool repeated) {
    PublishedEvent event;
    // Occurrences share their event's uid, so the start in seconds is added to tell them apart:
    // "a" at 1000 becomes "a/1000".
    event.uid = repeated ? look.uid + "/" + std::to_string(start) : look.uid;
    event.title = look.title;
    event.link = look.link;
    event.tentative = look.tentative;
    event.all_day = look.all_day;
    if (look.all_day) {
        // Rounded up to whole days: 90000 seconds make (90000 + 86399) / 86400 = 2 days.
        const auto days = std::max<std::int64_t>(1, (look.length + kDaySeconds - 1) / kDaySeconds);
        event.start_date = date_text(start);
        event.end_date_exclusive = date_text(start + days * kDaySeconds);
        event.start = start * 1000;
        event.end = (start + days * kDaySeconds) * 1000;
    } else {
        event.start = start * 1000;
        event.end = (start + look.length) * 1000;
    }
    return event;
}

icaltimetype utc_time(std::int64_t ms) {
    return icaltime_from_timet_with_zone(static_cast<time_t>(ms / 1000), 0, icaltimezone_get_utc_timezone());
}

}  // namespace

// The lookup is exact, with case; for a name outside the table resolve_zone_names leaves the TZID
// as it stood.
std::optional<std::string> iana_zone_for_windows_name(const std::string& name) {
    const auto found = windows_zones().find(name);
    if (found == windows_zones().end()) return std::nullopt;
    return found->second;
}

CalendarInfo read_calendar_info(const std::string& text) {
    // Declared before `root`, so the lock is released only after the tree is freed.
    std::lock_guard guard(libical_zone_lock());
    const auto root = parse(text);
    CalendarInfo info;
    info.name = x_property(root.get(), "X-WR-CALNAME");
    if (!info.name) info.name = x_property(root.get(), "NAME");
    info.colour = hex_colour(x_property(root.get(), "X-APPLE-CALENDAR-COLOR"));
    if (!info.colour) info.colour = hex_colour(x_property(root.get(), "COLOR"));
    return info;
}

// `from` and `to` are epoch milliseconds. The cap counts events in the order they are found in the
// file, before sorting, so a full list need not hold the earliest ones of the window.
std::vector<PublishedEvent> expand_calendar(const std::string& text, std::int64_t from, std::int64_t to,
                                            std::size_t max_events) {
    std::lock_guard guard(libical_zone_lock());
    const auto root = parse(text);
    icalcomponent* calendar = root.get();
    std::vector<icalcomponent*> events;
    for (auto* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        resolve_zone_names(calendar, event);
        events.push_back(event);
    }
    // Occurrences that an event of their own replaces or cancels, by UID and original start.
    std::set<std::pair<std::string, std::int64_t>> replaced;
    // A separate pass, since an override may stand before or after its rule in the file. Cancelled
    // overrides are collected too: they yield no event below, yet the rule's occurrence at that
    // start has to vanish.
    for (auto* event : events) {
        auto* property = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        if (!property || !icalcomponent_get_uid(event)) continue;
        replaced.emplace(icalcomponent_get_uid(event),
                         seconds_of(icalproperty_get_datetime_with_component(property, event)));
    }
    std::vector<PublishedEvent> found;
    const std::int64_t from_s = from / 1000, to_s = to / 1000;
    // Touching is no overlap: an event ending exactly at `from` or starting exactly at `to` is
    // left out.
    const auto overlaps = [&](const PublishedEvent& event) { return event.end > from && event.start < to; };
    for (auto* event : events) {
        if (found.size() >= max_events) break;
        if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) continue;
        const auto start = icalcomponent_get_dtstart(event);
        if (icaltime_is_null_time(start)) continue;
        const auto look = look_of(event);
        const bool is_override = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        // An override stands for a single occurrence, even if it carries a repetition rule itself.
        const bool repeats = !is_override && (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                                              icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY));
        if (!repeats) {
            auto single = event_at(look, seconds_of(start), is_override);
            if (overlaps(single)) found.push_back(std::move(single));
            continue;
        }
        // libical's callback is a plain function pointer with one data argument, so the lambda
        // captures nothing and gets its state through this struct, which lives until the walk has
        // returned.
        struct Walk {
            const EventLook* look;
            const std::set<std::pair<std::string, std::int64_t>>* replaced;
            std::vector<PublishedEvent>* found;
            std::int64_t from, to;
            std::size_t max;
        } walk{&look, &replaced, &found, from, to, max_events};
        // Looking back one event length finds the occurrences that began before `from`.
        icalcomponent_foreach_recurrence(
            event, utc_time((from_s - look.length - kDaySeconds) * 1000), utc_time(to_s * 1000),
            [](icalcomponent*, icaltime_span* span, void* data) {
                auto& walk = *static_cast<Walk*>(data);
                // Returning does not stop the walk; the remaining occurrences are visited and
                // ignored.
                if (walk.found->size() >= walk.max) return;
                const auto begin = static_cast<std::int64_t>(span->start);
                if (walk.replaced->count({walk.look->uid, begin})) return;
                auto occurrence = event_at(*walk.look, begin, true);
                if (occurrence.end > walk.from && occurrence.start < walk.to)
                    walk.found->push_back(std::move(occurrence));
            },
            &walk);
    }
    // The uid decides between equal starts, so events that begin together do not depend on their
    // order in the file.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return std::tie(a.start, a.uid) < std::tie(b.start, b.uid); });
    return found;
}

}  // namespace moradune::server::ical
