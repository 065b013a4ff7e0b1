#pragma once
// A Wayland session for the desktop tests: Weston's headless compositor with XWayland, where
// the program runs as an X11 client among Wayland ones, and the compositor's own screenshot
// (the X root under XWayland shows only the X11 windows, not what the user sees).
#include <map>
#include <string>

#include "desktop_session.hpp"
#include "screen_check.hpp"

namespace moradune::testing {

struct WestonServer {
    Process process;
    std::string x_display;       // XWayland's, ":N"
    std::string wayland_socket;  // inside XDG_RUNTIME_DIR
};

// Starts weston on the headless backend (1280x800, rendered on the CPU so that screenshots
// hold pixels) with XWayland, logging to home/weston.log. Throws when it does not come up.
WestonServer start_weston(const std::string& home, const std::map<std::string, std::string>& env);

// The whole output as the compositor composed it, through weston-screenshooter.
Screenshot compositor_screenshot(const DesktopSession& session);

// A Wayland client window in front (weston-flower, which draws once), while it runs.
class WaylandWindow {
public:
    explicit WaylandWindow(const DesktopSession& session);

private:
    Process process_;
};

}  // namespace moradune::testing
