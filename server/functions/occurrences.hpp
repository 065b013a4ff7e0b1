#pragma once
// Occurrences of recurring rules kept as task rows. Each occurrence is keyed by its rule and
// the local date the rule gave it; regenerating a rule brings the rows in line in place.

#include "functions/rule_rows.hpp"
#include "functions/task_rows.hpp"
#include "recurrence/local_time.hpp"

#include <optional>
#include <string>

namespace moradune::server::functions {

// Occurrences exist at least this far ahead; they are made a month further at a time.
inline constexpr int kHorizonDays = 400;
inline constexpr int kHorizonStepDays = 30;

// The named IANA zone, or a FunctionError "Unknown time zone: NAME".
const date::time_zone& time_zone_named(const std::string& name);

struct Regeneration {
    recurrence::Day from;                 // occurrences keyed on or after this date follow the rule
    recurrence::Day insert_from;          // new occurrences are made from this date on
    std::optional<std::string> spare_id;  // kept even when the rule no longer selects its date
};

// For the occurrences keyed from `scope.from` on: open ones take the rule's fields (and its
// time, unless moved alone); open ones on dates the rule no longer selects go; done and
// carried ones stay as they are; dates without an occurrence get one, except those the user
// deleted. Reaches at least kHorizonDays past `now`; saves the rule's horizon.
void regenerate(storage::Database& db, RuleRow& rule, const Regeneration& scope, recurrence::Instant now);

// Extends the occurrences of every rule of the user whose horizon has come closer than
// kHorizonDays. Answers whether any row was written.
bool extend_horizons(storage::Database& db, const std::string& user_id, recurrence::Instant now);
// Whether extend_horizons at `now` would write; only reads.
bool horizons_behind(storage::Database& db, const std::string& user_id, recurrence::Instant now);

}  // namespace moradune::server::functions
