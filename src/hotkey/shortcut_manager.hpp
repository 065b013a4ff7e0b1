#pragma once
// The one quick-entry shortcut: its file, applying it to the event tap when the program is
// trusted and to the ordinary service otherwise, retries at start, set, suspend, resume.
#include <optional>
#include <string>

#include <vector>

#include "hotkey/hotkey_tap.hpp"
#include "hotkey/reserved_shortcuts.hpp"
#include "platform/platform.hpp"

namespace moradune::shell::hotkey {

// Pure file rules: the saved text trimmed, the default for nothing usable.
std::string shortcut_from_file_text(const std::optional<std::string>& contents);

// The saved shortcut as the settings screen shows it.
struct ShortcutStatus {
    std::string shortcut;
    std::optional<std::string> taken;        // why it does not work: another client holds it
    std::vector<ReservedShortcut> reserved;  // what the running desktop and input method bind
};

class ShortcutManager {
public:
    // config_dir: the program's configuration folder; none when it cannot be resolved.
    // reserved_table: the defaults of desktops and input methods (the shipped table).
    ShortcutManager(platform::ShortcutService& service, platform::KeyObserver& keys, HotkeyTap& tap, const App& app,
                    std::optional<std::string> config_dir,
                    const std::vector<ReservedShortcut>& reserved_table = shipped_reserved_table());

    std::optional<std::string> shortcut_path() const;
    std::string load_shortcut() const;
    ShortcutStatus status();
    // Each answers the error, or none on success. A combination that the running desktop or
    // input method binds, or whose grab another client holds, is refused and left to them.
    std::optional<std::string> apply_shortcut(const std::string& text);
    void apply_shortcut_with_retry(const std::string& text, int attempt);
    std::optional<std::string> set_global_shortcut(const std::string& accelerator);
    void suspend_global_shortcut();
    void resume_global_shortcut();
    bool request_accessibility();

private:
    struct Refusal {
        std::string message;
        bool taken = false;     // another client holds it (else the text is invalid)
        bool reserved = false;  // by the table: trying again changes nothing
    };
    std::optional<Refusal> try_apply(const std::string& text);
    // try_apply for the saved shortcut: remembers a refusal for the status.
    std::optional<Refusal> apply_saved(const std::string& text);

    platform::ShortcutService& service_;
    platform::KeyObserver& keys_;
    HotkeyTap& tap_;
    const App& app_;
    std::optional<std::string> config_dir_;
    const std::vector<ReservedShortcut>& reserved_table_;
    std::optional<Refusal> refusal_;  // of the saved shortcut's last apply
};

}  // namespace moradune::shell::hotkey
