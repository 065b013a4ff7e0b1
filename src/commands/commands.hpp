#pragma once
// The program's commands, as the documents invoke them.
#include "bridge/bridge.hpp"
#include "hotkey/hotkey_tap.hpp"
#include "hotkey/shortcut_manager.hpp"
#include "hotkey/wayland_session.hpp"
#include "platform/platform.hpp"
#include "quick/quick_entry.hpp"
#include "quick/quick_panel.hpp"

namespace moradune::shell {

// Where the desktop binds the quick-entry shortcut (Wayland): which desktop, the command line,
// GNOME's own custom keybinding, and the portal's global shortcut. The functions answer an
// error, or empty.
struct DesktopBinding {
    hotkey::WaylandDesktop desktop = hotkey::WaylandDesktop::NotWayland;
    std::string command;
    std::function<std::string(const std::string& accelerator)> write_gnome;
    std::function<Json()> portal_status;  // null where no portal was asked
    std::function<std::string()> configure_portal;
};

struct CommandTargets {
    hotkey::ShortcutManager& shortcuts;
    hotkey::HotkeyTap& tap;
    const hotkey::App& app;
    platform::KeyObserver& keys;
    quick::QuickPanel& quick;
    quick::QuickEntry& entry;
    DesktopBinding binding;
};

void register_commands(Bridge& bridge, const CommandTargets& targets);

}  // namespace moradune::shell
