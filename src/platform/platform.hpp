#pragma once
// Everything the shell asks of the operating system. The rules above this interface
// (quick panel, shortcut manager, event tap, selection capture) are written once against
// it; src/platform/x11 implements windows, keyboard and selection for X11 and GTK,
// src/platform/gtk the main queue and the desktop's services through GLib, and the tests
// script a fake. Outside src/platform only the wiring (app, windows, operations, bridge,
// scheme, testhooks) calls GTK.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::shell::platform {

// ---- geometry, in physical pixels of the desktop ----

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Rect&) const = default;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool contains(const Rect& r) const {
        return r.x >= x && r.y >= y && int64_t{r.x} + r.width <= int64_t{x} + width &&
               int64_t{r.y} + r.height <= int64_t{y} + height;
    }
};

struct Monitor {
    std::string name;  // as the system reports it; empty when it has none
    Rect frame;        // full area, not the work area
    int scale = 1;
    bool primary = false;
};

// ---- keys ----

// Modifier bits as the shortcut rules count them (Command is the Super key here).
inline constexpr uint64_t kShift = 0x20000;
inline constexpr uint64_t kControl = 0x40000;
inline constexpr uint64_t kOption = 0x80000;
inline constexpr uint64_t kCommand = 0x100000;
inline constexpr uint64_t kModifierMask = kShift | kControl | kOption | kCommand;

// Key codes are those of the shortcut key table (the ANSI layout's codes); a platform maps
// them to its own keys by physical position. Keys outside the table arrive as kOtherKey.
inline constexpr int64_t kEscapeKey = 53;
inline constexpr int64_t kOtherKey = -1;

struct KeyCombo {
    int64_t key = 0;
    uint64_t modifiers = 0;
    bool operator==(const KeyCombo&) const = default;
};

struct KeyStroke {
    int64_t key = kOtherKey;
    uint64_t modifiers = 0;  // only the bits of kModifierMask
};

enum class KeyDecision { Pass, Swallow };

// ---- the interfaces ----

enum class Activation {
    TakeFocus,  // the window takes the keyboard
    KeepFocus,  // whatever has the keyboard keeps it
};

enum class PanelRole {
    Quick,   // takes keyboard focus when shown, kept above the guide window
    Guides,  // never takes focus, lets every click through
};

// What the window manager and the toolkit say of a window now.
struct WindowState {
    bool focused = false;  // the active window, the one that has the keyboard
    bool decorated = false;
    bool resizable = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool closable = false;
    bool enabled = false;  // takes input
};

// The program's windows, by label.
class Windows {
public:
    virtual ~Windows() = default;
    virtual bool exists(std::string_view label) = 0;
    // Turns a window into a floating panel; false leaves it an ordinary window.
    virtual bool make_floating_panel(std::string_view label, PanelRole role) = 0;
    virtual bool is_panel(std::string_view label) = 0;
    virtual bool is_visible(std::string_view label) = 0;
    virtual std::optional<Point> outer_position(std::string_view label) = 0;
    virtual std::optional<Size> outer_size(std::string_view label) = 0;
    // The top left of the window's inside, below its frame, on the desktop.
    virtual std::optional<Point> inner_position(std::string_view label) = 0;
    // The document's area: its top left within the window, and its size.
    virtual std::optional<Rect> document_frame(std::string_view label) = 0;
    // Physical pixels per logical pixel of the window's screen; 1 for an unknown window.
    virtual int scale(std::string_view label) = 0;
    virtual std::optional<WindowState> state(std::string_view label) = 0;
    virtual void move(std::string_view label, Point outer_top_left) = 0;
    // In the measure outer_size answers.
    virtual void resize(std::string_view label, Size size) = 0;
    virtual void set_maximized(std::string_view label, bool maximized) = 0;
    // Shows, restores and raises the window, and gives it the keyboard.
    virtual void focus(std::string_view label) = 0;
    // The window follows the pointer until the button goes up, as when its title bar is dragged.
    virtual void start_dragging(std::string_view label) = 0;
    // Brings the window to the front, above every other application's; the quick panel is
    // kept above the guide window.
    virtual void show(std::string_view label, Activation activation) = 0;
    virtual void hide(std::string_view label) = 0;
    // The next show() presents the window as the launch of that startup or activation token:
    // the token a desktop gave the command it ran for the user.
    virtual void hand_over_activation(std::string_view label, const std::string& token) = 0;
    // Clicks fall through to whatever is below (panels of the guide role already do).
    virtual void ignore_mouse(std::string_view label) = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Point> cursor() = 0;
};

// What the session says about itself, for telling whose key bindings are in force; any
// field may be empty.
struct SessionHints {
    std::string current_desktop;            // $XDG_CURRENT_DESKTOP
    std::string window_manager;             // the running window manager's own name
    std::vector<std::string> input_method;  // $XMODIFIERS, $GTK_IM_MODULE, $QT_IM_MODULE, input method servers
};

// The ordinary global-shortcut service: works without any trust, cannot take a combination
// that another client holds.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Read afresh on each call: a window manager or input method may start after the program.
    virtual SessionHints session_hints() = 0;
    // Called on the main thread for every press of the registered combination.
    virtual void set_press_handler(std::function<void()> handler) = 0;
    // None on success, else the service's message.
    virtual std::optional<std::string> register_combo(const KeyCombo& combo, std::string_view text) = 0;
    virtual void unregister_all() = 0;
};

// The event-tap engine's view of the keyboard: sees every key press in the session.
class KeyObserver {
public:
    virtual ~KeyObserver() = default;
    virtual bool trusted() = 0;       // asks without prompting
    virtual bool prompt_trust() = 0;  // the system's request, where there is one
    virtual void open_trust_settings() = 0;
    // Runs the observer on the calling thread (the tap thread): answers false at once when it
    // cannot be created; otherwise calls started() and then the callback for every key press
    // until the observer ends, and answers true.
    virtual bool run(const std::function<void()>& started,
                     const std::function<KeyDecision(const KeyStroke&)>& callback) = 0;
    // Main thread: the combination the tap swallows (none: swallow nothing), and whether every
    // key press is kept from the applications while a shortcut is recorded. Answers false when
    // another client holds the combination, which then reaches that client, not the tap.
    virtual bool hold(std::optional<KeyCombo> combo) = 0;
    virtual void capture_keyboard(bool on) = 0;
    // Any thread: makes run() return (at once when it has not started yet).
    virtual void stop() = 0;
};

// A synthetic copy into the frontmost application and the clipboard it lands on. Platforms
// where that is unsafe offer none.
class CopyPath {
public:
    virtual ~CopyPath() = default;
    virtual uint64_t change_count() = 0;
    virtual std::optional<std::string> text() = 0;
    virtual void replace_text(const std::string& text) = 0;  // clears other kinds of content
    virtual uint64_t held_modifiers() = 0;                   // bits of kModifierMask
    // Posts the copy keys; false when the events cannot be made (nothing posted).
    virtual bool post_copy() = 0;
};

// What the focused application says about its selection.
struct FocusedSelection {
    bool answered = false;  // false: the request failed or gave nothing usable
    std::string text;       // UTF-8, may be empty when answered
};

// Called from a background thread only.
class SelectionSource {
public:
    virtual ~SelectionSource() = default;
    virtual FocusedSelection focused_selection(std::chrono::milliseconds timeout) = 0;
    virtual bool trusted() = 0;
    virtual CopyPath* copy_path() = 0;  // null where synthetic copy is not offered
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::milliseconds now() = 0;  // monotonic
};

// The run-on-main-thread queue.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> task) = 0;  // from any thread
    // Waits on a short-lived thread, then posts.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

struct Notification {
    std::string title;
    std::string body;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // Answers the notification's id, or 0 when it could not be sent.
    using NotifyDone = std::function<void(uint32_t id)>;
    virtual void notify(const Notification& notification, NotifyDone done) = 0;
    // Answers whether a notification service runs and answers its capabilities.
    using ServiceAnswer = std::function<void(bool available)>;
    virtual void query_notification_service(ServiceAnswer done) = 0;
    virtual void close_notification(uint32_t id) = 0;
    // Called on the main thread when the user clicks a notification (its default action).
    virtual void set_notification_clicked(std::function<void(uint32_t id)> handler) = 0;
    virtual void set_notification_closed(std::function<void(uint32_t id)> handler) = 0;
    // Opens a URL with the system's default handler; false when it could not be started.
    virtual bool open_uri(const std::string& uri) = 0;
};

// The whole platform, as the shell's rules see it.
struct Platform {
    Windows& windows;
    ShortcutService& shortcuts;
    KeyObserver& keys;
    SelectionSource& selection;
    MainQueue& main;
    Desktop& desktop;
};

}  // namespace moradune::shell::platform
