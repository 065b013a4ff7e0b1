#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace moradune::shell::platform {

// The engine's web process inherits this process's environment, and so would every program
// this one starts: a browser built on the same engine would run with settings chosen for a
// planner. What is set for the web process alone is kept from the others.

// Sets the variable for the web process unless the user has set it. Before any thread starts.
void set_for_web_process(const char* name, const char* value);

// The variables set_for_web_process set (not the ones the user had set).
const std::vector<std::string>& web_process_only_variables();

// This process's environment without those, for a program this one starts; g_strfreev it.
gchar** environment_for_other_programs();

}  // namespace moradune::shell::platform
