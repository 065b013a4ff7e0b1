#pragma once
// Other X clients for the desktop tests: an application with selected text, one that holds
// a key combination, and key presses through XTEST.
#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace moradune::testing {

// An application window that has the keyboard focus and owns PRIMARY with the text, serving
// it on its own thread until it ends.
class SelectionOwner {
public:
    SelectionOwner(const std::string& display, std::string text);
    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;
    // Takes the focus and the selection again (another window may have taken either).
    void take_focus_and_selection();
    Window window() const { return window_; }
    // Presses of keys other than modifiers that reached this window.
    int key_presses() const { return key_presses_.load(); }

private:
    void serve();
    void activate();
    Display* display_;
    Window window_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> retake_{false};
    std::atomic<int> key_presses_{0};
    std::thread thread_;
};

// Holds a passive grab of a key with modifiers on the root window, as a desktop that
// reserved the combination would.
class KeyHolder {
public:
    KeyHolder(const std::string& display, const char* keysym, unsigned modifiers);
    ~KeyHolder();
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    void release();
    // Key presses the grab delivered to this client.
    int presses_received();

private:
    Display* display_;
    int keycode_;
    unsigned modifiers_;
    bool held_ = true;
};

// A full-screen pattern under every other window, so that a panel's stray pixel, black or
// stale, shows against it.
class Backdrop {
public:
    explicit Backdrop(const std::string& display);
    ~Backdrop();
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;

private:
    Display* display_;
    Window window_;
};

// Presses modifiers (keysym names such as "Alt_L") and a key, then lets go, through XTEST.
void press_keys(Display* display, const std::vector<std::string>& modifiers, const std::string& key);

}  // namespace moradune::testing
