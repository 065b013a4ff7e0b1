#pragma once
// GNOME's own custom keyboard shortcut for the program, written through GSettings where the
// program cannot hear its shortcut itself (Wayland).
#include <string>

namespace moradune::shell::platform::gtk {

// Writes, or rewrites, the program's one entry among GNOME's custom keybindings. Answers an
// empty text on success, else the reason in Japanese.
std::string write_gnome_keybinding(const std::string& name, const std::string& command, const std::string& accelerator);

}  // namespace moradune::shell::platform::gtk
