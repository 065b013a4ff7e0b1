/*
 * Runs the key observer on its own thread and decides for each press whether to swallow it, as the
 * shortcut or as a recorded combination, or to let it pass. ensure_tap starts the thread, and
 * tap_callback runs there, reading the target under its mutex and the flags as atomics. Effects on
 * the application are posted to the main queue. Changes of target or state lead to sync_grabs on
 * the main thread, which brings the observer's grabs in line.
 */
#include "hotkey/hotkey_tap.hpp"

#include "app/shell_log.hpp"
#include "hotkey/shortcut_text.hpp"

namespace moradune::shell::hotkey {

using platform::KeyDecision;
using platform::KeyStroke;

HotkeyTap::HotkeyTap(platform::KeyObserver& keys) : keys_(keys) {}

HotkeyTap::~HotkeyTap() {
    // The observer must stop first, because the join waits for run to return. Destroying a thread
    // that is still joinable would terminate the program.
    keys_.stop();
    if (thread_.joinable()) thread_.join();
}

bool HotkeyTap::ensure_tap(const App& app) {
    const App* unset = nullptr;
    // Only the first App is stored; later calls leave it in place. It is kept as a pointer, so it
    // must outlive the tap and the tasks posted with it.
    app_.compare_exchange_strong(unset, &app);
    if (running_.load()) return true;
    if (!keys_.trusted()) return false;
    if (thread_claimed_.exchange(true)) return true;  // a thread is already starting
    // An ended thread stays joinable until joined, and assigning a new one over it would terminate
    // the program.
    if (thread_.joinable()) thread_.join();           // an earlier one that ended
    thread_ = std::thread([this] { tap_thread(); });
    return true;
}

void HotkeyTap::tap_thread() {
    const bool created = keys_.run(
        [this] {
            running_.store(true);
            log::info("CGEventTap 起動");
            post_sync();
        },
        [this](const KeyStroke& press) { return tap_callback(press); });
    if (!created) log::error("CGEventTapCreate に失敗（アクセシビリティ権限が必要）");
    // True only if the observer had started; the posted sync then releases the grabs, since
    // running_ is now false.
    if (running_.exchange(false)) post_sync();
    thread_claimed_.store(false);
}

void HotkeyTap::set_enabled(bool enabled) {
    {
        // The inner scope frees the mutex before sync_grabs locks it again; holding it across the
        // call would deadlock.
        std::lock_guard lock(target_mutex_);
        target_.enabled = enabled;
    }
    sync_grabs();
}

std::optional<std::string> HotkeyTap::set_shortcut(std::string_view text) {
    // Parsed before the target is touched, so invalid text leaves the old shortcut working.
    const auto combo = parse_shortcut(text);
    if (!combo) return "invalid shortcut: " + std::string(text);
    {
        std::lock_guard lock(target_mutex_);
        target_.key_code = combo->key;
        target_.modifiers = combo->modifiers;
    }
    sync_grabs();
    return std::nullopt;
}

bool HotkeyTap::prompt_accessibility() { return keys_.prompt_trust(); }

void HotkeyTap::open_accessibility_settings() { keys_.open_trust_settings(); }

std::optional<std::string> HotkeyTap::begin_shortcut_record(const App& app) {
    if (!ensure_tap(app)) return "accessibility";
    recording_.store(true);
    sync_grabs();
    return std::nullopt;
}

void HotkeyTap::cancel_shortcut_record() {
    recording_.store(false);
    sync_grabs();
}

KeyDecision HotkeyTap::tap_callback(const KeyStroke& press) {
    // Bits outside the modifier mask are dropped, so they cannot spoil the comparison with the
    // target.
    const uint64_t mods = press.modifiers & platform::kModifierMask;
    const App* app = app_.load();
    if (recording_.load()) {
        // Escape alone cancels the recording. With a modifier it passes through and the recording
        // goes on.
        if (press.key == platform::kEscapeKey) {
            if (mods != 0) return KeyDecision::Pass;
            recording_.store(false);
            if (app) app->main.post([app] { app->emit_to_all("shortcut-record-cancelled", std::nullopt); });
            post_sync();
            return KeyDecision::Swallow;
        }
        // A combination needs at least one modifier: a plain letter passes on, while Control with
        // Space is recorded.
        if (mods == 0) return KeyDecision::Pass;
        const std::string text = shortcut_text({press.key, mods});
        if (text.empty()) return KeyDecision::Pass;  // not in the key table
        // Cleared before posting, so the next press is already treated as an ordinary one.
        recording_.store(false);
        if (app) app->main.post([app, text] { app->emit_to_all("shortcut-recorded", text); });
        post_sync();
        return KeyDecision::Swallow;
    }
    bool matched = false;
    {
        // The lock makes key, modifiers and enabled a consistent set, even while set_shortcut
        // replaces them on the main thread.
        std::lock_guard lock(target_mutex_);
        matched = target_.enabled && target_.key_code == press.key && target_.modifiers == mods;
    }
    // The press went to the client that grabbed it first; acting too would trigger both.
    if (taken_.load()) return KeyDecision::Pass;
    if (!matched) return KeyDecision::Pass;
    if (app) app->main.post([app] { app->toggle_quick(); });
    return KeyDecision::Swallow;
}

void HotkeyTap::post_sync() {
    if (const App* app = app_.load()) app->main.post([this] { sync_grabs(); });
}

void HotkeyTap::sync_grabs() {
    std::optional<platform::KeyCombo> held;
    {
        std::lock_guard lock(target_mutex_);
        if (target_.enabled) held = platform::KeyCombo{target_.key_code, target_.modifiers};
    }
    const bool running = running_.load();
    // Without a running observer a grab would only eat the keys.
    const bool holding = keys_.hold(running ? held : std::nullopt);
    // Taken means that a grab was wanted but refused. With no observer running or the shortcut
    // disabled, held or running is false and so is taken.
    const bool taken = running && held && !holding;
    // Logged only on the change from free to taken, since this function runs after every state
    // change.
    if (taken && !taken_.load())
        log::error("グローバルショートカット " + shortcut_text(*held) +
                   " は他のアプリケーションが使っています（イベントタップ）");
    taken_.store(taken);
    keys_.capture_keyboard(running && recording_.load());
}

}  // namespace moradune::shell::hotkey
