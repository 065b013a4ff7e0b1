#pragma once
// The planner's function modules and what they share.

#include "functions/registry.hpp"

#include <cstdint>
#include <string>

namespace moradune::server::functions {

void register_task_functions(Registry& registry);
void register_category_functions(Registry& registry);
void register_recurring_functions(Registry& registry);
void register_preference_functions(Registry& registry);
void register_feedback_functions(Registry& registry);
void register_work_span_functions(Registry& registry);

// The longest task or task occurrence: a week.
inline constexpr std::int64_t kMaxTaskMinutes = 7 * 1440;
inline constexpr std::int64_t kMaxBlockMinutes = 1440;
// Timed tasks created without a length get this one.
inline constexpr std::int64_t kDefaultTaskMinutes = 15;

}  // namespace moradune::server::functions
