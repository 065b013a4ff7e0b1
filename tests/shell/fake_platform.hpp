#pragma once
// A scriptable platform for the shell's rules: monitors, a cursor, windows, a shortcut service
// that can refuse, a key observer with a trust switch, a focused application with or without a
// selection, a clipboard on a virtual clock, and a main queue the test runs by hand.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace moradune::testing {

namespace p = moradune::shell::platform;

class FakeMainQueue final : public p::MainQueue {
public:
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    // Runs what is queued now (and what those tasks queue), answers how many ran.
    int run_pending();
    // Waits until something is queued, then runs it.
    bool run_next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<std::chrono::milliseconds> delays;  // of every post_after

private:
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
};

struct FakeWindow {
    bool panel = false;
    bool visible = false;
    bool ignores_mouse = false;
    p::Rect rect;
    p::Rect document{};  // within rect; the inside starts at its top left
    p::WindowState state{};
    int scale = 1;
    int drags = 0;
};

class FakeWindows final : public p::Windows {
public:
    std::map<std::string, FakeWindow, std::less<>> windows;
    std::vector<p::Monitor> monitor_list;
    std::optional<p::Point> cursor_at;
    std::vector<std::pair<std::string, p::Activation>> shown;
    std::map<std::string, std::string, std::less<>> activation_tokens;  // handed over, by label
    bool refuse_panels = false;

    bool exists(std::string_view label) override { return windows.count(label) > 0; }
    bool make_floating_panel(std::string_view label, p::PanelRole) override;
    bool is_panel(std::string_view label) override { return exists(label) && windows.find(label)->second.panel; }
    bool is_visible(std::string_view label) override { return exists(label) && windows.find(label)->second.visible; }
    std::optional<p::Point> outer_position(std::string_view label) override;
    std::optional<p::Size> outer_size(std::string_view label) override;
    std::optional<p::Point> inner_position(std::string_view label) override;
    std::optional<p::Rect> document_frame(std::string_view label) override;
    int scale(std::string_view label) override { return exists(label) ? windows.find(label)->second.scale : 1; }
    std::optional<p::WindowState> state(std::string_view label) override;
    void move(std::string_view label, p::Point to) override;
    void resize(std::string_view label, p::Size size) override;
    void set_maximized(std::string_view label, bool maximized) override;
    void focus(std::string_view label) override;
    void start_dragging(std::string_view label) override;
    void show(std::string_view label, p::Activation activation) override;
    void hide(std::string_view label) override;
    void hand_over_activation(std::string_view label, const std::string& token) override {
        activation_tokens[std::string(label)] = token;
    }
    void ignore_mouse(std::string_view label) override;
    std::vector<p::Monitor> monitors() override { return monitor_list; }
    std::optional<p::Point> cursor() override { return cursor_at; }
};

class FakeShortcutService final : public p::ShortcutService {
public:
    std::optional<p::KeyCombo> registered;
    int refusals_left = 0;  // the next registrations refused, as when another client holds the keys
    int unregister_calls = 0;
    std::function<void()> handler;
    p::SessionHints hints;

    p::SessionHints session_hints() override { return hints; }
    void set_press_handler(std::function<void()> h) override { handler = std::move(h); }
    std::optional<std::string> register_combo(const p::KeyCombo& combo, std::string_view text) override;
    void unregister_all() override;
};

class FakeKeyObserver final : public p::KeyObserver {
public:
    explicit FakeKeyObserver(bool trusted_ = true) : trusted_now(trusted_) {}
    bool trusted_now;
    bool prompt_grants = false;  // prompt_trust makes the program trusted
    bool creatable = true;
    int runs = 0;
    int settings_opened = 0;
    std::optional<p::KeyCombo> held;
    bool captured = false;

    bool trusted() override { return trusted_now; }
    bool prompt_trust() override;
    void open_trust_settings() override { ++settings_opened; }
    bool run(const std::function<void()>& started,
             const std::function<p::KeyDecision(const p::KeyStroke&)>& callback) override;
    bool refuse_hold = false;  // another client holds every combination
    bool hold(std::optional<p::KeyCombo> combo) override {
        held = refuse_hold && combo ? std::nullopt : combo;
        return !(refuse_hold && combo);
    }
    void capture_keyboard(bool on) override { captured = on; }
    void stop() override;
    // Waits until run() has started and is observing.
    bool wait_running(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool stopped_ = false;
};

// The clipboard of the frontmost application, on the selection source's virtual clock.
class FakeClipboard final : public p::CopyPath {
public:
    explicit FakeClipboard(class FakeSelection& owner) : owner_(owner) {}
    uint64_t count = 0;
    std::optional<std::string> contents;                             // text; none: something else, or nothing
    std::optional<std::chrono::milliseconds> modifiers_released_at;  // none: never held
    bool events_creatable = true;
    std::optional<std::chrono::milliseconds> copy_posted_at;
    std::chrono::milliseconds copy_lands_after{30};  // how long the application takes

    uint64_t change_count() override;
    std::optional<std::string> text() override;
    void replace_text(const std::string& text) override;
    uint64_t held_modifiers() override;
    bool post_copy() override;

private:
    void land_copy();
    class FakeSelection& owner_;
};

class FakeSelection final : public p::SelectionSource {
public:
    FakeSelection() : clipboard(*this) {}
    p::FocusedSelection focused;               // what the focused element states
    std::optional<std::string> app_selection;  // what a copy would put on the clipboard
    bool trusted_now = true;
    bool offers_copy = true;
    FakeClipboard clipboard;
    std::chrono::milliseconds clock{0};

    p::FocusedSelection focused_selection(std::chrono::milliseconds) override { return focused; }
    bool trusted() override { return trusted_now; }
    p::CopyPath* copy_path() override { return offers_copy ? &clipboard : nullptr; }
    void sleep_for(std::chrono::milliseconds d) override { clock += d; }
    std::chrono::milliseconds now() override { return clock; }
};

}  // namespace moradune::testing
