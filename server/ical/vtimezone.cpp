/*
 * Turns libical's built-in zone data into VTIMEZONE text and keeps each result for the life of the
 * process. vtimezone() looks in its map first and calls build() only on a miss, with
 * libical_zone_lock() held over both steps.
 */
#include "ical/vtimezone.hpp"

#include "ical/ics_text.hpp"

#include <libical/ical.h>

#include <map>
#include <mutex>
#include <utility>

namespace moradune::server::ical {
namespace {

std::optional<std::string> build(const std::string& zone, int from_year) {
    icaltimezone* builtin = icaltimezone_get_builtin_timezone(zone.c_str());
    if (!builtin) return std::nullopt;
    icalcomponent* source = icaltimezone_get_component(builtin);
    if (!source) return std::nullopt;
    // The component belongs to libical's shared zone table, so the cut and the renaming below work
    // on a clone.
    icalcomponent* copy = icalcomponent_new_clone(source);
    icaltimetype start = icaltime_null_time();
    start.year = from_year;
    start.month = 1;
    start.day = 1;
    start.is_date = 0;
    start.zone = icaltimezone_get_utc_timezone();
    // The null end time leaves the later side uncut.
    icaltimezone_truncate_vtimezone(copy, start, icaltime_null_time(), 1);
    // libical names its zones with a vendor prefix; readers match the plain IANA name.
    if (icalproperty* tzid = icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY)) {
        icalproperty_set_tzid(tzid, zone.c_str());
    }
    std::string text = icalcomponent_as_ical_string(copy);
    icalcomponent_free(copy);
    return text;
}

}  // namespace

std::mutex& libical_zone_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string> vtimezone(const std::string& zone, int from_year) {
    static std::map<std::pair<std::string, int>, std::optional<std::string>> built;
    // One lock guards both libical and the map. It is not recursive, so a caller already holding
    // it must not call this function.
    std::lock_guard guard(libical_zone_lock());
    const auto key = std::pair{zone, from_year};
    if (const auto found = built.find(key); found != built.end()) return found->second;
    // A name libical does not know is stored as none, so asking again costs only the map lookup.
    return built.emplace(key, build(zone, from_year)).first->second;
}

}  // namespace moradune::server::ical
