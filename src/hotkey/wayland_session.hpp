#pragma once
// What a Wayland session leaves the program: under XWayland its key grab hears only presses
// made while one of its X11 windows has the keyboard, so the quick-entry shortcut is bound by
// the desktop instead (its keyboard settings run `moradune --quick-entry`).
#include <map>
#include <optional>
#include <string>

namespace moradune::shell::hotkey {

enum class WaylandDesktop { NotWayland, Gnome, Kde, Other };

// NotWayland outside a Wayland session; from $XDG_SESSION_TYPE, $WAYLAND_DISPLAY, $XDG_CURRENT_DESKTOP.
WaylandDesktop wayland_desktop(const std::map<std::string, std::string>& env);
std::string desktop_name(WaylandDesktop desktop);  // "gnome", "kde", "other", "none"

// The command line a desktop runs for the binding: the program's path quoted for a shell.
std::string quick_entry_command(const std::string& program_path);

// "Ctrl+Alt+Space" as GNOME writes accelerators ("<Control><Alt>space"); none when invalid.
std::optional<std::string> gnome_accelerator(const std::string& shortcut);
// The same as the portal's preferred trigger, written the way the portal expects it ("CTRL+ALT+space").
std::optional<std::string> portal_trigger(const std::string& shortcut);

}  // namespace moradune::shell::hotkey
