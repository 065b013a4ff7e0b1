#pragma once

#include "functions/registry.hpp"

namespace moradune::server::functions {

// Registers the planner's functions: tasks.*, categories.*, recurring.*,
// notificationPreferences.* and feedback.send.
void register_domain_functions(Registry& registry);

}  // namespace moradune::server::functions
