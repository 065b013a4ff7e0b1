/*
 * Starts real window managers and xcompmgr as child processes of a test session and holds the
 * caller until the X server shows that they have taken over. Both constructors go through one
 * helper that checks the program is installed, adds its extra environment and sends its output to
 * a log in the session's home. Readiness is then polled over the session's display: a property on
 * the root window tells of a window manager, the owner of a selection tells of a compositor. A
 * start that misses its deadline throws.
 */
#include "window_manager.hpp"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace moradune::testing {
namespace {

using namespace std::chrono_literals;

// Walks the PATH of the test process itself, one colon-separated entry at a time. With
// "/usr/bin:/bin" the first pass ends at 8 and the second runs from 9 to 13; start then becomes
// 14, past the size, and the loop stops.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start) == std::string::npos ? dirs.size() : dirs.find(':', start);
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The window the running window manager names on the root (_NET_SUPPORTING_WM_CHECK).
bool window_manager_running(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Success alone proves nothing: Xlib also reports it for a property that is absent, with no
    // items. Only one item of type WINDOW counts.
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &after, &data) == Success &&
                       data && items == 1;
    if (data) XFree(data);
    return found;
}

template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

Process start(DesktopSession& session, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& extra, const std::string& log_name) {
    if (!on_path(argv[0]))
        throw std::runtime_error(argv[0] +
                                 " is not installed: the desktop suite needs it (scripts/bootstrap installs it)");
    auto env = session.env();
    // Entries of the window manager's own replace session variables of the same name.
    for (const auto& [key, value] : extra) env[key] = value;
    const int log = ::open((session.home() + "/" + log_name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    Process process(argv, env, log, log);
    if (log >= 0) ::close(log);
    return process;
}

}  // namespace

const std::vector<WindowManagerKind>& window_managers() {
    static const std::vector<WindowManagerKind> kinds = {
        {"openbox", {"openbox", "--sm-disable"}, {}, false, false},
        {"xfwm4", {"xfwm4", "--compositor=on", "--replace"}, {}, true, false},
        {"mutter", {"mutter", "--x11", "--replace", "--sm-disable"}, {}, true, false},
        {"kwin", {"kwin_x11", "--replace"}, {{"QT_QPA_PLATFORM", "xcb"}, {"KDE_SESSION_VERSION", "5"}}, true, true},
    };
    return kinds;
}

// The reference points into the static table, so it stays valid after the call.
const WindowManagerKind& window_manager(const std::string& name) {
    for (const auto& kind : window_managers())
        if (kind.name == name) return kind;
    throw std::runtime_error("no window manager " + name);
}

WindowManager::WindowManager(DesktopSession& session, const WindowManagerKind& kind) : kind_(kind) {
    // KWin's shortcut daemon (Alt+F4 and the rest) is started by the bus on demand and must
    // find the display, as in a Plasma session.
    if (kind.bus_needs_display) {
        Process update({"dbus-update-activation-environment", "DISPLAY=" + session.env().at("DISPLAY")}, session.env());
        if (update.wait(10s) != 0) throw std::runtime_error("dbus-update-activation-environment failed");
    }
    process_ = start(session, kind.argv, kind.env, "window-manager.log");
    Display* display = session.display();
    // The compositor is asked for only when the kind brings its own; openbox would otherwise wait
    // out the 30 seconds. Both conditions share that one deadline.
    const bool ready = wait_until(
        [&] { return window_manager_running(display) && (!kind.composites || compositor_running(display)); }, 30s);
    if (!ready) throw std::runtime_error(kind.argv[0] + " never managed the screen");
    // Managing the screen comes before reading its key bindings and placing anything.
    std::this_thread::sleep_for(500ms);
}

bool compositor_running(Display* display) {
    const Atom selection =
        XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(display))).c_str(), False);
    // The X server clears a selection's owner when that client's connection ends, so a killed
    // compositor counts as gone too.
    return XGetSelectionOwner(display, selection) != None;
}

Compositor::Compositor(DesktopSession& session) : session_(session) {
    process_ = start(session, {"xcompmgr"}, {}, "compositor.log");
    if (!wait_until([&] { return compositor_running(session_.display()); }, 10s))
        throw std::runtime_error("xcompmgr never took the screen");
}

void Compositor::stop() {
    process_.kill_now();
    // Killing comes first, then the wait for the selection to fall free, for ten seconds at most.
    wait_until([&] { return !compositor_running(session_.display()); }, 10s);
}

}  // namespace moradune::testing
