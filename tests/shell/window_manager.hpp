#pragma once
// Real window managers from Debian inside a test session, and a compositor that can come and go.
#include <string>
#include <vector>

#include "desktop_session.hpp"

namespace moradune::testing {

struct WindowManagerKind {
    std::string name;  // also the CTest name's tail
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    bool composites;         // runs its own compositor
    bool bus_needs_display;  // its helpers are started by the session bus
};

// Openbox without a compositor, xfwm4 with its own, mutter and KWin in X11 mode.
const std::vector<WindowManagerKind>& window_managers();
const WindowManagerKind& window_manager(const std::string& name);

// Starts the window manager and waits until it manages the screen (and composites, when it
// does). Throws, naming the program, when it is not installed or never takes the screen.
class WindowManager {
public:
    WindowManager(DesktopSession& session, const WindowManagerKind& kind);
    const WindowManagerKind& kind() const { return kind_; }

private:
    WindowManagerKind kind_;
    Process process_;
};

// Whether a compositing manager owns the screen's _NET_WM_CM_S0 selection.
bool compositor_running(Display* display);
// xcompmgr for as long as the object lives.
class Compositor {
public:
    explicit Compositor(DesktopSession& session);
    void stop();

private:
    DesktopSession& session_;
    Process process_;
};

}  // namespace moradune::testing
