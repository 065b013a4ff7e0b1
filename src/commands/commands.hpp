#pragma once
// The program's fifteen commands, as the documents invoke them.
#include "bridge/bridge.hpp"
#include "hotkey/hotkey_tap.hpp"
#include "hotkey/shortcut_manager.hpp"
#include "platform/platform.hpp"
#include "quick/quick_panel.hpp"

namespace moradune::shell {

struct CommandTargets {
    hotkey::ShortcutManager& shortcuts;
    hotkey::HotkeyTap& tap;
    const hotkey::App& app;
    platform::KeyObserver& keys;
    quick::QuickPanel& quick;
};

void register_commands(Bridge& bridge, const CommandTargets& targets);

}  // namespace moradune::shell
