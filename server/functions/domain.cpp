/*
 * Fills the given registry by calling each planner module's register function in turn; a new
 * module needs its call added here.
 */
#include "functions/domain.hpp"

#include "functions/modules.hpp"

namespace moradune::server::functions {

void register_domain_functions(Registry& registry) {
    register_task_functions(registry);
    register_category_functions(registry);
    register_recurring_functions(registry);
    register_preference_functions(registry);
    register_feedback_functions(registry);
    register_work_span_functions(registry);
}

}  // namespace moradune::server::functions
