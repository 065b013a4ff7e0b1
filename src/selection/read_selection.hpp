#pragma once
// Finds the text selected in the frontmost application: first what its focused element
// states, then, where the platform offers it, a synthetic copy through the clipboard.
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace moradune::shell::selection {

// Background thread only: may block for about two seconds.
std::optional<std::string> read_selection(platform::SelectionSource& source);

}  // namespace moradune::shell::selection
