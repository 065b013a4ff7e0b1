/*
 * Gives the tests a private desktop to run the real program in: a temporary home, an X server or
 * Weston, a D-Bus daemon and an environment built from a few chosen variables. The constructor
 * starts the servers first, because their addresses go into env_, which launch hands to the
 * program. Tests then work from two sides: the X connection shows which windows exist and were
 * mapped, and the control socket lets eval run scripts in the program's views. Process owns a
 * child and kills its whole group when it is destroyed.
 */
#include "desktop_session.hpp"

#include "wayland_compositor.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace moradune::testing {
namespace {

using namespace std::chrono_literals;

// Ends at a newline, at end of file or at the timeout; in the last two cases it returns what has
// arrived so far, so callers take an empty line as failure.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A blocking read would hold the loop past its deadline. Now a read with no data fails at once
    // and is tried again after 10 ms.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line.push_back(c);
        } else if (n == 0) {
            break;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return line;
}

std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so 1024 allows 4096 bytes of title. A window without the
    // property leaves data null and the title empty.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    return title;
}

// A window can vanish between being listed and being asked about. Xlib's default handler would end
// the test process on that error; with this one the request merely fails.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int stdout_fd,
                 int stderr_fd) {
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Makes the child the leader of its own group, so that kill_now also reaches the processes
        // it starts.
        setpgid(0, 0);
        // The copy made by dup2 stays open across exec even when the original was opened with
        // O_CLOEXEC. A negative number leaves the stream as inherited.
        if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
        if (stderr_fd >= 0) dup2(stderr_fd, STDERR_FILENO);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
}

// The source gives up its number, or its destructor would kill the child that now belongs here.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended before its number is overwritten; the self-check above
        // keeps a self-assignment from killing it.
        kill_now();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

Process::~Process() { kill_now(); }

// A wait of zero makes one check without sleeping, and also collects the status if the child has
// ended.
bool Process::running() { return pid_ > 0 && !wait(0ms); }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    // The system hands out an exit status only once, so it is kept for later calls.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (timeout.count() == 0) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void Process::kill_now() {
    // The negative number signals the group; the second call covers a child that has not reached
    // setpgid yet. Once the status has been collected the number may belong to another process, so
    // nothing is sent.
    if (pid_ > 0 && !status_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        wait(5s);
    }
    pid_ = -1;
}

std::string DesktopSession::start_xvfb(const std::map<std::string, std::string>& base) {
    // Descriptors from plain pipe stay open across exec, so the number passed on the command line
    // is valid in the child too.
    int display_pipe[2];
    if (pipe(display_pipe) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> xvfb{"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-nolisten", "tcp", "-screen",
                                  "0",    "1280x800x24"};
    display_server_ = Process(xvfb, base);
    // While this process held a write end, a server that died would not cause end of file, and
    // read_line would wait its full 20 s.
    close(display_pipe[1]);
    const std::string display_number = read_line(display_pipe[0], 20s);
    close(display_pipe[0]);
    if (display_number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    // Xvfb picks a free display itself and writes its number once it is up: "99" becomes ":99".
    return ":" + display_number;
}

DesktopSession::DesktopSession(SessionOptions options) : options_(options) {
    char pattern[] = "/tmp/moradune-desktop-XXXXXX";
    home_ = mkdtemp(pattern);
    for (const char* sub : {"/config", "/data", "/cache", "/runtime"}) std::filesystem::create_directories(home_ + sub);
    std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);

    const std::map<std::string, std::string> base{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                                                  {"HOME", home_}};
    std::string display_name;
    std::string wayland_socket;
    if (options_.wayland) {
        WestonServer weston = start_weston(home_, base);
        display_server_ = std::move(weston.process);
        display_name = weston.x_display;
        wayland_socket = weston.wayland_socket;
    } else {
        display_name = start_xvfb(base);
    }

    int bus_pipe[2];
    if (pipe(bus_pipe) != 0) throw std::runtime_error("pipe failed");
    std::string bus_config = "--session";
    // To admit another user, the bus gets a configuration that includes the standard session one
    // and adds a single allow rule.
    if (!options_.bus_also_admits.empty()) {
        const std::string path = home_ + "/session-bus.conf";
        std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
                               "  <policy context=\"default\"><allow user=\""
                            << options_.bus_also_admits
                            << "\"/></policy>\n"
                               "</busconfig>\n";
        bus_config = "--config-file=" + path;
    }
    bus_ = Process(
        {"dbus-daemon", bus_config, "--nofork", "--nopidfile", "--print-address=" + std::to_string(bus_pipe[1])}, base);
    close(bus_pipe[1]);
    const std::string bus_address = read_line(bus_pipe[0], 20s);
    close(bus_pipe[0]);
    if (bus_address.empty()) throw std::runtime_error("dbus-daemon did not start");

    env_ = base;
    env_["DISPLAY"] = display_name;
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    env_["XDG_CONFIG_HOME"] = home_ + "/config";
    env_["XDG_DATA_HOME"] = home_ + "/data";
    env_["XDG_CACHE_HOME"] = home_ + "/cache";
    env_["XDG_RUNTIME_DIR"] = home_ + "/runtime";
    // Set under Wayland as well: windows() and the log of mappings see X windows only.
    env_["GDK_BACKEND"] = "x11";
    if (!wayland_socket.empty()) {
        env_["WAYLAND_DISPLAY"] = wayland_socket;
        env_["XDG_SESSION_TYPE"] = "wayland";
    }
    env_["NO_AT_BRIDGE"] = "1";
    env_["LANG"] = "C.UTF-8";
    env_["MORADUNE_TEST_CONTROL"] = control_socket();
    // Xvfb has no GPU: keep WebKit off its accelerated path.
    env_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";

    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot open " + display_name);
    // From here on the root reports each direct child that is mapped, which fills mapped_. The
    // flush sends the request now; left in Xlib's buffer, it could arrive after the first windows.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
}

DesktopSession::~DesktopSession() {
    // XCloseDisplay still talks to the server, and Xlib ends the process when the connection is
    // lost, so this comes before the server is killed.
    if (display_) XCloseDisplay(display_);
    bus_.kill_now();
    display_server_.kill_now();
    std::error_code ignored;
    // MORADUNE_TEST_KEEP_SESSION keeps the logs and screenshots of a session to look at.
    if (!std::getenv("MORADUNE_TEST_KEEP_SESSION")) std::filesystem::remove_all(home_, ignored);
}

// The caller owns the returned Process. Declared after the session, it is destroyed first, so the
// program ends while its display and bus still run.
Process DesktopSession::launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) {
    std::vector<std::string> argv{MORADUNE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = env_;
    if (!options_.trusted) env["MORADUNE_TEST_WITHOUT_RECORD"] = "1";
    // Applied last, so a test can override whatever the session set.
    for (const auto& [k, v] : extra) env[k] = v;
    // Appending keeps the output of several launches in one log, so wait_for_log can also match
    // text from an earlier run.
    const int log = ::open((home_ + "/program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    Process process(argv, env, -1, log);
    if (log >= 0) close(log);
    return process;
}

std::string DesktopSession::program_log() const {
    std::ifstream in(home_ + "/program.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool DesktopSession::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (program_log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void DesktopSession::drain_events() {
    // XNextEvent blocks on an empty queue, so it is called only while events are pending.
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify) mapped_.push_back(event.xmap.window);
    }
}

namespace {

// Titled windows under `parent`: the root's children on a bare server, the clients inside the
// frames a window manager wraps them in.
void collect_titled(Display* display, Window parent, int depth, std::map<std::string, WindowState>& result) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        const std::string title = window_title(display, children[i]);
        if (title.empty()) {
            // An untitled window is taken for a frame and searched. Starting from the root at
            // depth 0, titles are found up to four levels down.
            if (depth < 3) collect_titled(display, children[i], depth + 1, result);
            continue;
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        auto& state = result[title];
        // Among windows with the same title the first viewable one is kept; if none is viewable,
        // the last one listed.
        if (state.id && state.mapped) continue;
        state.id = children[i];
        // IsViewable requires the ancestors to be mapped too, so a client inside a hidden frame
        // counts as not mapped.
        state.mapped = attributes.map_state == IsViewable;
    }
    if (children) XFree(children);
}

}  // namespace

std::map<std::string, WindowState> DesktopSession::windows() {
    drain_events();
    std::map<std::string, WindowState> result;
    collect_titled(display_, DefaultRootWindow(display_), 0, result);
    return result;
}

// With mapped false the window must still exist, only hidden: one that was destroyed or never
// created is not found, and the wait times out.
bool DesktopSession::wait_for(const std::string& title, bool mapped, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto all = windows();
        const auto it = all.find(title);
        if (it != all.end() && it->second.mapped == mapped) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The log only grows, so its length serves as a mark: with mark 3 and five entries later,
// maps_since reports entries 3 and 4.
size_t DesktopSession::map_mark() {
    drain_events();
    return mapped_.size();
}

std::vector<std::string> DesktopSession::maps_since(size_t mark) {
    drain_events();
    std::vector<std::string> names;
    for (size_t i = mark; i < mapped_.size(); ++i) {
        std::map<std::string, WindowState> inside;
        const std::string own = window_title(display_, mapped_[i]);
        // The mapped window may be a frame, so the title is looked for inside it. Titles are read
        // now, not when the window was mapped.
        if (own.empty()) collect_titled(display_, mapped_[i], 1, inside);
        if (!own.empty()) names.push_back(own);
        else if (!inside.empty()) names.push_back(inside.begin()->first);
        else {
            XClassHint hint{};
            std::string name = "untitled";
            if (XGetClassHint(display_, mapped_[i], &hint)) {
                name += std::string(" ") + (hint.res_class ? hint.res_class : "");
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            names.push_back(name);
        }
    }
    return names;
}

// Gives one entry for each mapping, in order; a frame or a window that is gone by now appears as
// an empty text.
std::vector<std::string> DesktopSession::ever_mapped() {
    drain_events();
    std::vector<std::string> titles;
    for (Window window : mapped_) titles.push_back(window_title(display_, window));
    return titles;
}

// Asks the program to close the window, as a window manager's close button does, so its own close
// handling runs; destroying the window from here would bypass that.
void DesktopSession::close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

nlohmann::json DesktopSession::eval(const std::string& view, const std::string& script,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = -1;
    // The program may not be listening yet, so connecting is retried, with a new socket each time,
    // until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, control_socket().c_str(), sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
        close(fd);
        fd = -1;
        std::this_thread::sleep_for(100ms);
    }
    if (fd < 0) throw std::runtime_error("no control socket: is the program built with test hooks?");
    // A request is one line of JSON. dump escapes newlines within the script, so the one added
    // here is the only one and ends the request.
    const std::string request = nlohmann::json{{"id", 1}, {"view", view}, {"script", script}}.dump() + "\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        throw std::runtime_error("control socket write failed");
    }
    // Connecting and answering share one deadline: if connecting took 3 s of 30, 27 remain for the
    // script.
    const std::string line = read_line(
        fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    close(fd);
    // With exceptions turned off, an empty or cut-off line parses to a discarded value, which is
    // not an object and so ends in the throw below.
    const auto answer = nlohmann::json::parse(line, nullptr, false);
    if (!answer.is_object() || !answer.value("ok", false))
        throw std::runtime_error("script failed: " + (line.empty() ? std::string("no answer") : line));
    return answer["value"];
}

void DesktopSession::wait_loaded(const std::string& view, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = eval(view, "return location.protocol + document.readyState;", timeout);
        // readyState alone would not do, since a blank starting page can be complete as well:
        // "about:complete" keeps waiting, "moradune:complete" ends it.
        if (state == "moradune:complete") return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("view " + view + " never finished loading");
}

}  // namespace moradune::testing
