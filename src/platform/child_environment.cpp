/*
 * Adds variables to this process's own environment and remembers their names, so that a copy made
 * for another program can leave exactly those out.
 */
#include "platform/child_environment.hpp"

namespace moradune::shell::platform {
namespace {

std::vector<std::string>& set_here() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void set_for_web_process(const char* name, const char* value) {
    if (g_getenv(name)) return;
    g_setenv(name, value, TRUE);
    // Reached only when the variable was absent: a value the user had set is never listed, so
    // other programs still receive it.
    set_here().emplace_back(name);
}

const std::vector<std::string>& web_process_only_variables() { return set_here(); }

gchar** environment_for_other_programs() {
    gchar** environment = g_get_environ();
    for (const std::string& name : set_here()) environment = g_environ_unsetenv(environment, name.c_str());
    return environment;
}

}  // namespace moradune::shell::platform
