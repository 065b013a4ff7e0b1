#pragma once
// The event-tap engine: sees every key press through the platform's key observer on its own
// thread, swallows the one that matches the shortcut and toggles the quick panel, and records
// the next combination for the settings screen.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.hpp"

namespace moradune::shell::hotkey {

// What the tap reaches of the application. Every member is called on the main thread.
struct App {
    platform::MainQueue& main;
    std::function<void(std::string_view event, const std::optional<std::string>& payload)> emit_to_all;
    std::function<void()> toggle_quick;
};

class HotkeyTap {
public:
    explicit HotkeyTap(platform::KeyObserver& keys);
    ~HotkeyTap();  // ends the observer and its thread
    HotkeyTap(const HotkeyTap&) = delete;
    HotkeyTap& operator=(const HotkeyTap&) = delete;

    // Main thread. True when the tap runs or has just been started (trusted).
    bool ensure_tap(const App& app);
    void set_enabled(bool enabled);
    // Replaces the target's key and modifiers; answers "invalid shortcut: " + text on failure.
    std::optional<std::string> set_shortcut(std::string_view text);
    bool prompt_accessibility();
    void open_accessibility_settings();
    // Fails with "accessibility" when the tap cannot run.
    std::optional<std::string> begin_shortcut_record(const App& app);
    void cancel_shortcut_record();

    // Tap thread: decides every key press.
    platform::KeyDecision tap_callback(const platform::KeyStroke& press);

    bool running() const { return running_.load(); }
    // The observer runs but another client holds the target: its presses go to that client.
    bool target_taken() const { return taken_.load(); }
    bool recording() const { return recording_.load(); }

private:
    struct Target {
        int64_t key_code = 49;  // Space, of kDefaultShortcut
        uint64_t modifiers = platform::kControl | platform::kOption;
        bool enabled = true;
    };

    void tap_thread();
    // Main thread: makes the observer's grabs follow the state.
    void sync_grabs();
    void post_sync();

    platform::KeyObserver& keys_;
    std::mutex target_mutex_;
    Target target_;
    std::atomic<bool> running_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> taken_{false};
    std::atomic<const App*> app_{nullptr};
    // Claimed before a tap thread starts and released when it ends, so that two quick start
    // requests never make two threads.
    std::atomic<bool> thread_claimed_{false};
    std::thread thread_;
};

}  // namespace moradune::shell::hotkey
