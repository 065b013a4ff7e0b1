#pragma once
// A private X server and session bus for driving the real program in tests.
#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace moradune::testing {

class Process {
public:
    Process() = default;
    // Output goes to the given descriptors, or stays the test's own.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int stdout_fd = -1,
            int stderr_fd = -1);
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();

    bool running();
    // Waits for the exit status; nullopt when the process is still running after the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill_now();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::optional<int> status_;
};

struct WindowState {
    Window id = 0;
    bool mapped = false;
};

struct SessionOptions {
    // Untrusted, the program uses the ordinary shortcut service. (The program is told to leave
    // RECORD alone: Xvfb cannot drop RECORD and keep XTEST, which the tests press keys with.)
    bool trusted = true;
    // An ordinary user whose programs the session bus admits besides the test's own: an
    // input method that refuses to run as root joins the session as this user.
    std::string bus_also_admits = "";
    // A Wayland session (Weston with XWayland) instead of a bare X server.
    bool wayland = false;
};

class DesktopSession {
public:
    explicit DesktopSession(SessionOptions options = {});
    ~DesktopSession();

    // Environment for programs started inside the session: display, bus, private XDG folders.
    const std::map<std::string, std::string>& env() const { return env_; }
    const std::string& home() const { return home_; }
    Display* display() const { return display_; }

    // Starts the program; what it logs collects in program_log().
    Process launch(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& extra = {});
    std::string program_log() const;
    // Waits until the program's log holds the text.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Top-level windows by title, with their map state.
    std::map<std::string, WindowState> windows();
    bool wait_for(const std::string& title, bool mapped, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Titles of every window that was ever mapped since the session started.
    std::vector<std::string> ever_mapped();
    // Counts the maps so far; maps_since names each top-level window mapped after that count
    // by its own title or its client's (inside a window manager's frame), else its class.
    size_t map_mark();
    std::vector<std::string> maps_since(size_t mark);
    void close_window(Window window);

    // Runs a script (an async function body) in a view through the program's test socket.
    nlohmann::json eval(const std::string& view, const std::string& script,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the view shows its document, fully loaded.
    void wait_loaded(const std::string& view, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string control_socket() const { return home_ + "/control.sock"; }

private:
    void drain_events();
    // Answers the display's name.
    std::string start_xvfb(const std::map<std::string, std::string>& base);

    Process display_server_;
    Process bus_;
    Display* display_ = nullptr;
    std::map<std::string, std::string> env_;
    std::string home_;
    std::vector<Window> mapped_;
    SessionOptions options_;
};

}  // namespace moradune::testing
