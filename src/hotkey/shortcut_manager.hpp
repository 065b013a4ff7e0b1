#pragma once
// The one quick-entry shortcut: its file, applying it to the event tap when the program is
// trusted and to the ordinary service otherwise, retries at start, set, suspend, resume.
#include <optional>
#include <string>

#include "hotkey/hotkey_tap.hpp"
#include "platform/platform.hpp"

namespace moradune::shell::hotkey {

// Pure file rules: the saved text trimmed, the default for nothing usable.
std::string shortcut_from_file_text(const std::optional<std::string>& contents);

class ShortcutManager {
public:
    // config_dir: the program's configuration folder; none when it cannot be resolved.
    ShortcutManager(platform::ShortcutService& service, platform::KeyObserver& keys, HotkeyTap& tap, const App& app,
                    std::optional<std::string> config_dir);

    std::optional<std::string> shortcut_path() const;
    std::string load_shortcut() const;
    // Each answers the error, or none on success.
    std::optional<std::string> apply_shortcut(const std::string& text);
    void apply_shortcut_with_retry(const std::string& text, int attempt);
    std::optional<std::string> set_global_shortcut(const std::string& accelerator);
    void suspend_global_shortcut();
    void resume_global_shortcut();
    bool request_accessibility();

private:
    platform::ShortcutService& service_;
    platform::KeyObserver& keys_;
    HotkeyTap& tap_;
    const App& app_;
    std::optional<std::string> config_dir_;
};

}  // namespace moradune::shell::hotkey
