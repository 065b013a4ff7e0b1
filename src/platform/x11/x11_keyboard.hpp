#pragma once
// Both shortcut engines on X11.
//  - The ordinary service: passive grabs on the root window, every lock-key variant; a grab
//    another client holds (BadAccess) is caught with an error trap and reported.
//  - The key observer: the RECORD extension on its own connections sees every key press,
//    also those another client grabbed first; the tap's own grab swallows its target (a target
//    another client grabbed first is reported, never acted on), and an active keyboard grab
//    keeps every press from the applications while recording.
// Grabs live on GDK's connection and are made on the main thread; the same combination held
// by both engines is grabbed once.
#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <array>
#include <map>
#include <string>
#include <utility>

#include "platform/platform.hpp"

namespace moradune::shell::platform::x11 {

// The program to start for the desktop's keyboard settings, from $XDG_CURRENT_DESKTOP; empty
// when the desktop is not known.
std::vector<std::string> keyboard_settings_command(std::string_view current_desktop);

class X11Keyboard final : public ShortcutService, public KeyObserver {
public:
    // Main thread. Without use_record the observer is never trusted, as without the extension.
    X11Keyboard(GdkDisplay* display, bool use_record);
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // ShortcutService
    SessionHints session_hints() override;
    void set_press_handler(std::function<void()> handler) override;
    std::optional<std::string> register_combo(const KeyCombo& combo, std::string_view text) override;
    void unregister_all() override;

    // KeyObserver
    bool trusted() override { return record_available_; }
    bool prompt_trust() override { return record_available_; }
    void open_trust_settings() override;
    bool run(const std::function<void()>& started,
             const std::function<KeyDecision(const KeyStroke&)>& callback) override;
    bool hold(std::optional<KeyCombo> combo) override;
    void capture_keyboard(bool on) override;
    void stop() override;

private:
    using Grab = std::pair<int, unsigned>;  // X keycode, X modifier state
    enum Owner : unsigned { kService = 1, kTap = 2 };
    struct GrabEntry {
        unsigned owners = 0;
        bool grabbed = false;  // our grab succeeded: the press reaches no other client
    };

    std::optional<Grab> to_x(const KeyCombo& combo) const;
    KeyStroke from_x(int keycode, unsigned state) const;
    bool add_owner(const Grab& grab, Owner owner);
    void remove_owner(const Grab& grab, Owner owner);
    bool grab_variants(const Grab& grab);
    void ungrab_variants(const Grab& grab);
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);

    GdkDisplay* gdk_display_;
    Display* display_;
    Window root_;
    std::string display_name_;
    bool record_available_ = false;
    // Fixed at start: the keyboard's layout of keycodes and modifier bits.
    std::array<int64_t, 256> code_of_keycode_{};
    std::map<int64_t, int> keycode_of_code_;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    unsigned num_lock_mask_ = Mod2Mask;

    std::function<void()> press_handler_;
    std::map<Grab, GrabEntry> grabs_;
    std::optional<Grab> service_grab_;
    std::optional<Grab> tap_grab_;  // set only while our grab holds
    bool keyboard_captured_ = false;
    int wake_fd_ = -1;
};

}  // namespace moradune::shell::platform::x11
