#pragma once
// VTIMEZONE definitions of IANA zones, from libical's reading of the system's zone data.

#include <mutex>
#include <optional>
#include <string>

namespace moradune::server::ical {

// The zone's VTIMEZONE component as content lines, with the IANA name as its TZID, covering
// the transitions from the start of `from_year` on. None for a name libical does not know.
// Safe to call from several threads; each (zone, year) is built once.
std::optional<std::string> vtimezone(const std::string& zone, int from_year);

// libical's built-in zone table is process-wide and filled lazily: every use of it holds this.
std::mutex& libical_zone_lock();

}  // namespace moradune::server::ical
