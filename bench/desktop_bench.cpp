// The program as a desktop user meets it, beside WebKitGTK's MiniBrowser opening a small static
// page (the same engine with one view), each under the same private X server and session bus:
// launch, the first screens drawn, memory after load and at rest, memory over a session of
// repeated actions, and CPU while hidden.
//   moradune_bench_desktop [--growth-minutes N] [--rounds N] [--actions add,drag,dialogs,views,hide]
// (3 minutes of growth by default, make soak runs 30; six signed-in starts and three first starts)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::wait_in;

namespace {

constexpr auto kSettle = 5s;
constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// Light and dark: the program's own background (the documents' base colour).
constexpr unsigned long kOwnBackgrounds[] = {0xfbfaf8, 0x252122};

// The documents loaded from the start; the guides' loads when its panel is first shown (a drag
// of the quick panel), which this scenario never does.
constexpr const char* kDocuments[] = {"main", "quick"};

// The report's own stream: stdout and stderr carry what the session's bus and programs say.
FILE* report = stdout;
// What the benchmark was doing, and in which session, for a failure's message.
std::string step;
DesktopSession* current = nullptr;

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Where the output of the programs the benchmark starts goes (dup2 leaves it open in them).
int dev_null() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- processes: the program (or MiniBrowser) and everything it started ----

std::map<int, int> parents() {
    std::map<int, int> result;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid;
        if (rest >> state >> ppid) result[pid] = ppid;
    }
    if (proc) closedir(proc);
    return result;
}

std::vector<int> process_tree(int root) {
    const auto all = parents();
    std::vector<int> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

std::string process_name(int pid) {
    std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Kibibytes of one smaps_rollup field.
double rollup_kib(int pid, const std::string& field) {
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
    return 0;
}

struct Memory {
    double total_mib = 0;
    // Pages no other process maps: it moves much less than PSS when other programs on the
    // machine load or drop the same libraries (a library page only the program maps at the
    // moment still counts), so it shows better what the program itself grows.
    double private_mib = 0;
    std::map<std::string, double> by_process;          // name -> MiB (summed over processes of that name)
    std::map<std::string, double> private_by_process;  // the same, private memory only
    std::map<std::string, int> count;                  // name -> how many processes
};

// PSS of the tree; xdg-dbus-proxy and bwrap count too, as the program's own cost.
Memory pss(int root) {
    Memory memory;
    for (int pid : process_tree(root)) {
        const double mib = rollup_kib(pid, "Pss") / 1024.0;
        memory.total_mib += mib;
        const double private_mib = (rollup_kib(pid, "Private_Clean") + rollup_kib(pid, "Private_Dirty")) / 1024.0;
        memory.private_mib += private_mib;
        memory.by_process[process_name(pid)] += mib;
        memory.private_by_process[process_name(pid)] += private_mib;
        ++memory.count[process_name(pid)];
    }
    return memory;
}

// CPU time (user and system) of the whole tree, in seconds.
double cpu_seconds(int root) {
    double ticks = 0;
    for (int pid : process_tree(root)) {
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string describe(const Memory& memory, bool only_private = false) {
    std::string text;
    char part[96];
    for (const auto& [name, mib] : only_private ? memory.private_by_process : memory.by_process) {
        if (mib < 1) continue;
        const int count = memory.count.at(name);
        std::snprintf(part, sizeof part, "%s%s%s %.0f", text.empty() ? "" : ", ", name.c_str(),
                      count > 1 ? (" x" + std::to_string(count)).c_str() : "", mib);
        text += part;
    }
    return text;
}

// The largest mappings of the tree's web process (its biggest process when it has none) by PSS: anonymous memory (the
// engine's heaps, JavaScript's among them), the toolkit's and the engine's libraries, fonts, data files; each with its
// private part (what only this process maps) after the slash.
std::string largest_mappings(int root) {
    int biggest = root;
    bool web = false;
    for (int pid : process_tree(root)) {
        const bool is_web = process_name(pid) == "WebKitWebProces";
        if ((is_web && !web) || (is_web == web && rollup_kib(pid, "Pss") > rollup_kib(biggest, "Pss"))) biggest = pid;
        web = web || is_web;
    }
    std::map<std::string, std::pair<double, double>> by_name;  // name -> PSS, private MiB
    std::istringstream smaps(read_text("/proc/" + std::to_string(biggest) + "/smaps"));
    std::string line, current = "anonymous";
    while (std::getline(smaps, line)) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            current = path.empty() ? "anonymous" : std::filesystem::path(path).filename().string();
        } else if (line.rfind("Pss:", 0) == 0) {
            by_name[current].first += std::atof(line.c_str() + 4) / 1024.0;
        } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            by_name[current].second += std::atof(line.c_str() + 14) / 1024.0;
        }
    }
    std::vector<std::pair<std::pair<double, double>, std::string>> sorted;
    for (const auto& [name, mib] : by_name) sorted.emplace_back(mib, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string text = process_name(biggest) + ":";
    char part[160];
    for (size_t i = 0; i < sorted.size() && i < 8; ++i) {
        std::snprintf(part, sizeof part, " %s %.1f/%.1f,", sorted[i].second.c_str(), sorted[i].first.first,
                      sorted[i].first.second);
        text += part;
    }
    text.pop_back();
    return text;
}

// ---- the program ----

std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// Epoch milliseconds of a mark the document sets when it has drawn a screen.
double wait_for_mark(DesktopSession& session, const std::string& name, std::chrono::milliseconds timeout = 30s) {
    const std::string entry = "performance.getEntriesByName(" + js(name) + ")[0]";
    wait_in(session, "main", entry, timeout);
    return session.eval("main", "return performance.timeOrigin + " + entry + ".startTime;").get<double>();
}

double dom_content_loaded(DesktopSession& session) {
    session.wait_loaded("main", 30s);
    return session.eval("main", "return performance.timing.domContentLoadedEventStart;").get<double>();
}

// The program's own quit action, as Ctrl+Q would: the documents' storage is written out.
void quit(DesktopSession& session, Process& program) {
    Process call({"gdbus", "call", "--session", "--dest", "com.moradune.app", "--object-path", "/com/moradune/app",
                  "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"},
                 session.env(), dev_null());
    call.wait(10s);
    if (!program.wait(20s)) program.kill_now();
}

// Each launch logs anew, so that what it waits for in the log is its own.
Process launch(DesktopSession& session) {
    std::ofstream(session.home() + "/program.log", std::ios::trunc);
    return session.launch();
}

// The shortcut works once the key observer runs.
void wait_for_shortcut(DesktopSession& session) {
    if (!session.wait_for_log("CGEventTap 起動"))
        throw std::runtime_error("the key observer did not start\n" + session.program_log());
}

Window window_of(DesktopSession& session, const std::string& title) { return session.windows()[title].id; }

// Mouse through XTEST, in root coordinates.
void move_to(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

void button(Display* display, bool down) {
    XTestFakeButtonEvent(display, 1, down, CurrentTime);
    XFlush(display);
}

// Where the main document's (0, 0) lies on the screen: the pointer moved over it, the document
// tells where it saw it.
std::pair<int, int> document_origin(DesktopSession& session) {
    session.eval("main",
                 "window.__bench_pointer = null; window.addEventListener('mousemove',"
                 " e => { window.__bench_pointer = [e.clientX, e.clientY]; }, {once: true});");
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(session.display(), window_of(session, "Moradune"), DefaultRootWindow(session.display()), 0, 0,
                          &x, &y, &child);
    move_to(session.display(), x + 300, y + 300);
    std::this_thread::sleep_for(30ms);
    move_to(session.display(), x + 301, y + 301);
    wait_in(session, "main", "window.__bench_pointer", 5s);
    const auto seen = session.eval("main", "return window.__bench_pointer;");
    return {x + 301 - seen[0].get<int>(), y + 301 - seen[1].get<int>()};
}

void press_shortcut(DesktopSession& session) {
    moradune::testing::press_keys(session.display(), {"Control_L", "Alt_L"}, "space");
}

// A task through the quick panel, as a user adds one: the shortcut, the text, Enter.
void quick_add(DesktopSession& session, const std::string& text) {
    // A press right after the panel closed may count as its closing: press again then.
    bool open = false;
    for (int press = 0; press < 3 && !open; ++press) {
        press_shortcut(session);
        open = session.wait_for("Moradune quick", true, 3s);
    }
    if (!open) throw std::runtime_error("the quick panel did not open for " + text);
    const std::string input = "document.querySelector('[data-autofocus]')";
    wait_in(session, "quick", input + " && document.activeElement === " + input, 10s);
    session.eval("quick", "const field = " + input +
                              ";"
                              "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                              "set.call(field, " +
                              js(text) +
                              ");"
                              "field.dispatchEvent(new Event('input', {bubbles: true}));");
    wait_in(session, "quick", input + ".value === " + js(text), 5s);
    moradune::testing::press_keys(session.display(), {}, "Return");
    if (!session.wait_for("Moradune quick", false, 10s)) throw std::runtime_error("the quick panel stayed open");
}

// Drags the first task of the week grid an hour down or up with the mouse.
void drag_a_task(DesktopSession& session, bool down) {
    const auto box = session.eval("main",
                                  "const item = document.querySelector('[data-testid=grid-task]');"
                                  "if (!item) return null; item.scrollIntoView({block: 'center'});"
                                  "const r = item.getBoundingClientRect();"
                                  "return [r.left + r.width / 2, r.top + Math.min(12, r.height / 2)];");
    if (box.is_null()) return;
    const auto [ox, oy] = document_origin(session);
    const int x = ox + static_cast<int>(box[0].get<double>());
    const int y = oy + static_cast<int>(box[1].get<double>());
    Display* display = session.display();
    move_to(display, x, y);
    button(display, true);
    for (int step = 1; step <= 12; ++step) {
        move_to(display, x, y + (down ? 5 : -5) * step);
        std::this_thread::sleep_for(16ms);
    }
    button(display, false);
    std::this_thread::sleep_for(200ms);
}

// Runs the script until the condition holds, a few times at most.
bool until(DesktopSession& session, const std::string& script, const std::string& condition) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        session.eval("main", script);
        for (int poll = 0; poll < 40; ++poll) {
            if (session.eval("main", "return !!(" + condition + ");") == true) return true;
            std::this_thread::sleep_for(25ms);
        }
    }
    return false;
}

// A dialog opened with its shortcut (Ctrl and the key) and closed with its X.
void open_and_close_dialog(DesktopSession& session, const std::string& key) {
    if (!until(session, "window.dispatchEvent(new KeyboardEvent('keydown', {key: " + js(key) + ", ctrlKey: true}));",
               "document.querySelector('dialog[open]')"))
        throw std::runtime_error("Ctrl+" + key + " opened no dialog");
    std::this_thread::sleep_for(300ms);
    if (!until(session,
               "document.querySelector('dialog[open] .modal-dialog__close, dialog[open] "
               ".modal-dialog__backdrop')?.click();",
               "!document.querySelector('dialog[open]')"))
        throw std::runtime_error("the dialog of Ctrl+" + key + " stayed open");
}

void show_view(DesktopSession& session, const std::string& label) {
    session.eval("main",
                 "document.querySelector('nav[aria-label=メイン] [aria-label=' + " + js(label) + " + ']').click();");
    std::this_thread::sleep_for(300ms);
}

// Closed (which hides it) and opened again from the desktop entry, as a second launch does.
void hide_and_show(DesktopSession& session) {
    session.close_window(window_of(session, "Moradune"));
    if (!session.wait_for("Moradune", false, 10s)) throw std::runtime_error("the main window stayed shown");
    std::this_thread::sleep_for(500ms);
    Process again = session.launch();
    again.wait(10s);
    if (!session.wait_for("Moradune", true, 10s)) throw std::runtime_error("the main window did not come back");
}

// The round's own task deleted from the agenda as a user would: its row opened, 削除, confirmed.
// The data then stays the same from round to round, so what grows is the program's.
void delete_from_agenda(DesktopSession& session, const std::string& title) {
    const std::string row =
        "[...document.querySelectorAll('[data-testid=agenda-title]')].find(t => t.textContent.includes(" + js(title) +
        "))";
    wait_in(session, "main", row, 10s);
    if (!until(session, row + "?.closest('.agenda__open')?.click();",
               "document.querySelector('dialog[open] [title=タスクを削除]')"))
        throw std::runtime_error("the task " + title + " did not open from the agenda");
    if (!until(session, "document.querySelector('dialog[open] [title=タスクを削除]')?.click();",
               "document.querySelector('dialog[open] .task-editor__confirm')"))
        throw std::runtime_error("削除 asked nothing for " + title);
    if (!until(session, "document.querySelector('dialog[open] .settings-button--danger')?.click();",
               "!document.querySelector('dialog[open]') && !" + row))
        throw std::runtime_error("the task " + title + " stayed after its deletion");
}

// The growth run's actions; --actions picks some of them, to tell which one grows.
const std::set<std::string> kActions = {"add", "drag", "dialogs", "views", "hide"};

// One round of the growth run's actions: a task added (and deleted again in the agenda), a drag,
// two dialogs, the three views, the window hidden and shown.
void repeated_actions(DesktopSession& session, int round, const std::set<std::string>& actions) {
    const std::string title = "ベンチ" + std::to_string(round) + "回目";
    const std::string at = "repeating actions, round " + std::to_string(round) + ": ";
    if (actions.count("add")) {
        step = at + "quick add";
        quick_add(session, title + " 明日 " + std::to_string(9 + round % 8) + "時");
    }
    if (actions.count("drag")) {
        step = at + "drag";
        drag_a_task(session, round % 2 == 0);
    }
    if (actions.count("dialogs")) {
        step = at + "dialogs";
        open_and_close_dialog(session, "n");
        open_and_close_dialog(session, ",");
    }
    if (actions.count("views") || actions.count("add")) {
        step = at + "views";
        show_view(session, "予定一覧");
        if (actions.count("add")) delete_from_agenda(session, title);
    }
    if (actions.count("views")) {
        show_view(session, "完了タスク");
        show_view(session, "カレンダー");
    }
    if (actions.count("hide")) {
        step = at + "hiding";
        hide_and_show(session);
    }
}

// ---- the first frames on screen ----

enum class Frame { Undrawn, OwnBackground, PaleBlank, Content };

// A frame is blank when nearly all of it is one colour: the program's own background, black
// (not drawn yet) or something else (the toolkit's or the engine's pale default).
Frame classify(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return Frame::Undrawn;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return Frame::Undrawn;
    std::map<unsigned long, int> counts;
    int samples = 0;
    for (int y = 0; y < attributes.height; y += 7)
        for (int x = 0; x < attributes.width; x += 7, ++samples) ++counts[XGetPixel(image, x, y) & 0xffffff];
    XDestroyImage(image);
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (common->second < samples * 97 / 100) return Frame::Content;
    if (common->first == 0) return Frame::Undrawn;
    for (unsigned long own : kOwnBackgrounds)
        if (common->first == own) return Frame::OwnBackground;
    return Frame::PaleBlank;
}

struct FirstStart {
    double dcl_ms = 0;
    double sign_in_ms = 0;
    int pale_frames = 0;
    int frames = 0;
};

// A fresh data folder: exec to the sign-in screen drawn, every frame of the main window
// looked at until then.
FirstStart first_start() {
    DesktopSession session;
    current = &session;
    step = "starting on a fresh folder";
    Display* display = XOpenDisplay(session.env().at("DISPLAY").c_str());
    const double exec = epoch_ms();
    Process program = session.launch();
    FirstStart result;
    std::vector<std::pair<double, Frame>> frames;
    Window main = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!main) main = window_of(session, "Moradune");
        if (main) {
            const Frame frame = classify(display, main);
            if (frame != Frame::Undrawn) frames.emplace_back(epoch_ms(), frame);
            if (frame == Frame::Content && frames.size() > 5) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    XCloseDisplay(display);
    result.dcl_ms = dom_content_loaded(session) - exec;
    const double drawn = wait_for_mark(session, "moradune:sign-in-drawn");
    result.sign_in_ms = drawn - exec;
    for (const auto& [at, frame] : frames) {
        if (at > drawn) break;
        ++result.frames;
        if (frame == Frame::PaleBlank) ++result.pale_frames;
    }
    quit(session, program);
    return result;
}

// ---- MiniBrowser ----

struct Baseline {
    double dcl_ms = 0;
    Memory memory;
    std::string mappings;  // of its biggest process
};

Baseline mini_browser(DesktopSession& session, const std::string& page) {
    step = "running MiniBrowser";
    const double exec = epoch_ms();
    Process browser({kMiniBrowser, "file://" + page}, session.env(), dev_null(), dev_null());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    double dcl = 0;
    while (!dcl && std::chrono::steady_clock::now() < deadline) {
        for (const auto& [title, state] : session.windows())
            if (title.rfind("dcl ", 0) == 0) dcl = std::atof(title.c_str() + 4);
        std::this_thread::sleep_for(5ms);
    }
    if (!dcl) throw std::runtime_error("MiniBrowser never loaded the page");
    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<int64_t>(dcl))) + kSettle);
    Baseline result{dcl - exec, pss(browser.pid()), largest_mappings(browser.pid())};
    browser.kill_now();
    return result;
}

// ---- the program signed in ----

struct SignedInRound {
    double dcl_ms = 0;
    double planner_ms = 0;
    std::map<std::string, double> stages_ms;  // each start stage the main document marked, after exec
    Memory after_load;
    Memory at_rest;
    std::string at_rest_mappings;
    std::string documents;  // elements in each document at rest
    double hidden_cpu_percent = 0;
};

// The account and its tasks for the signed-in rounds: signed in once through the connect page.
void prepare_account(DesktopSession& session) {
    step = "signing in and adding the first tasks";
    const std::string opened = moradune::testing::register_url_recorder(session);
    Process program = launch(session);
    if (!session.wait_for("Moradune", true)) throw std::runtime_error("the program did not start");
    session.wait_loaded("main");
    session.wait_loaded("quick");
    const std::string problem = moradune::testing::sign_in_with_new_account(session, opened, "bench@example.com");
    if (!problem.empty()) throw std::runtime_error("sign-in: " + problem + "\n" + session.program_log());
    wait_for_shortcut(session);
    for (int i = 0; i < 5; ++i) {
        step = "adding first task " + std::to_string(i);
        quick_add(session, "下準備 " + std::to_string(i) + " 明日 " + std::to_string(9 + 2 * i) + "時");
    }
    step = "waiting for the first tasks in the week grid";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (session.eval("main", "return document.querySelectorAll('[data-testid=grid-task]').length;").get<int>() < 5) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(
                "the week grid shows " +
                session.eval("main", "return document.querySelectorAll('[data-testid=grid-task]').length;").dump() +
                " tasks; the page says: " +
                session.eval("main", "return document.body.innerText.slice(0, 600);").dump());
        std::this_thread::sleep_for(100ms);
    }
    quit(session, program);
}

SignedInRound signed_in_round(DesktopSession& session) {
    step = "starting signed in";
    SignedInRound round;
    const double exec = epoch_ms();
    Process program = launch(session);
    const double dcl = dom_content_loaded(session);
    round.dcl_ms = dcl - exec;
    round.planner_ms = wait_for_mark(session, "moradune:planner-drawn") - exec;
    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<int64_t>(dcl))) + kSettle);
    // Read after the settle: the session check may answer after the planner is drawn.
    const auto marks = session.eval("main",
                                    "return Object.fromEntries(performance.getEntriesByType('mark')"
                                    ".filter(m => m.name.startsWith('moradune:'))"
                                    ".map(m => [m.name.slice(9), performance.timeOrigin + m.startTime]));");
    for (auto it = marks.begin(); it != marks.end(); ++it) round.stages_ms[it.key()] = it.value().get<double>() - exec;
    round.after_load = pss(program.pid());

    // At rest: the panel used once, then every window hidden.
    step = "using the panel and hiding the window";
    wait_for_shortcut(session);
    press_shortcut(session);
    if (!session.wait_for("Moradune quick", true, 10s)) throw std::runtime_error("the quick panel did not open");
    std::this_thread::sleep_for(300ms);
    press_shortcut(session);
    session.wait_for("Moradune quick", false, 10s);
    session.close_window(window_of(session, "Moradune"));
    session.wait_for("Moradune", false, 10s);
    std::this_thread::sleep_for(kSettle);
    round.at_rest = pss(program.pid());
    round.at_rest_mappings = largest_mappings(program.pid());
    for (const char* view : kDocuments)
        round.documents += std::string(view) + " " +
                           session.eval(view, "return document.getElementsByTagName('*').length;").dump() +
                           " elements; ";
    const double cpu_before = cpu_seconds(program.pid());
    const auto cpu_window = 10s;
    std::this_thread::sleep_for(cpu_window);
    round.hidden_cpu_percent =
        100.0 * (cpu_seconds(program.pid()) - cpu_before) / std::chrono::duration<double>(cpu_window).count();
    quit(session, program);
    return round;
}

struct Growth {
    double baseline_mib = 0;
    double end_mib = 0;
    Memory baseline;
    Memory end;
    int rounds = 0;
};

// Counts, in a document, the event listeners, timers and observers that are live: installed
// at the growth run's start, so that what its rounds leave behind shows at the end. Only what
// was added after it is counted, and nothing it keeps holds a node alive.
constexpr const char* kLiveCounter = R"JS(
if (window.__bench_live) return;
const live = window.__bench_live = {};
const bump = (key, by) => { live[key] = (live[key] || 0) + by; };
const listeners = new WeakMap();
// The nodes that got a listener: those out of the document yet not collected are detached DOM
// (or garbage the collector has not reached yet).
const nodes = [], tracked = new WeakSet();
const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
const keyOf = (type, options) => type + ((typeof options === 'boolean' ? options : options?.capture) ? ' (capture)' : '');
EventTarget.prototype.addEventListener = function (type, listener, options) {
  if (listener) {
    let seen = listeners.get(this);
    if (!seen) listeners.set(this, seen = new Map());
    const key = keyOf(type, options);
    let set = seen.get(key);
    if (!set) seen.set(key, set = new Set());
    if (!set.has(listener)) { set.add(listener); bump('listener ' + key, 1); }
    if (this instanceof Node && !tracked.has(this)) { tracked.add(this); nodes.push(new WeakRef(this)); }
  }
  return add.call(this, type, listener, options);
};
EventTarget.prototype.removeEventListener = function (type, listener, options) {
  const key = keyOf(type, options);
  if (listeners.get(this)?.get(key)?.delete(listener)) bump('listener ' + key, -1);
  return remove.call(this, type, listener, options);
};
const intervals = new Set(), timeouts = new Set();
const setI = window.setInterval, clearI = window.clearInterval, setT = window.setTimeout, clearT = window.clearTimeout;
window.setInterval = (...args) => { const id = setI(...args); intervals.add(id); return id; };
window.clearInterval = (id) => { intervals.delete(id); clearI(id); };
window.setTimeout = (callback, ...rest) => {
  const id = setT((...a) => { timeouts.delete(id); if (typeof callback === 'function') callback(...a); }, ...rest);
  timeouts.add(id);
  return id;
};
window.clearTimeout = (id) => { timeouts.delete(id); clearT(id); };
for (const Observer of ['ResizeObserver', 'MutationObserver', 'IntersectionObserver']) {
  const proto = window[Observer].prototype, observe = proto.observe, disconnect = proto.disconnect;
  const watching = new WeakSet();
  proto.observe = function (...args) { if (!watching.has(this)) { watching.add(this); bump(Observer, 1); } return observe.apply(this, args); };
  proto.disconnect = function () { if (watching.delete(this)) bump(Observer, -1); return disconnect.call(this); };
}
live['nodes with listeners, in the document'] = () => nodes.filter(n => n.deref()?.isConnected).length;
live['nodes with listeners, detached and not collected'] = () => nodes.filter(n => n.deref() && !n.deref().isConnected).length;
live.intervals = () => intervals.size;
live.timeouts = () => timeouts.size;
)JS";

std::string live_counts(DesktopSession& session, const char* view) {
    return session
        .eval(view,
              "const live = window.__bench_live; if (!live) return '';"
              "return Object.entries(live).map(([k, v]) => [k, typeof v === 'function' ? v() : v])"
              ".filter(([, v]) => v !== 0).map(([k, v]) => k + ' ' + v).join(', ');")
        .get<std::string>();
}

// What the growth run's report says at its baseline and its end beside PSS: where the biggest
// process's memory lies, and how much each document holds.
std::string growth_detail(DesktopSession& session, int root) {
    std::string text = largest_mappings(root) + "; documents:";
    for (const char* view : kDocuments)
        text += std::string(" ") + view + " " +
                session
                    .eval(view,
                          "return document.getElementsByTagName('*').length + ' elements, ' +"
                          " performance.getEntries().length + ' timing entries';")
                    .get<std::string>() +
                " (live since the start: " + live_counts(session, view) + ");";
    return text;
}

Growth growth_run(DesktopSession& session, std::chrono::minutes length, const std::set<std::string>& actions) {
    step = "starting the growth run";
    Process program = launch(session);
    if (!session.wait_for("Moradune", true)) throw std::runtime_error("the program did not start");
    step = "waiting for the planner at the growth run's start";
    session.wait_loaded("main", 30s);
    wait_for_mark(session, "moradune:planner-drawn");
    session.wait_loaded("quick");
    wait_for_shortcut(session);
    // The first minutes fill what is meant to fill (the engine's caches, the fonts, the code of
    // every screen): growth counts from there.
    for (const char* view : kDocuments) session.eval(view, kLiveCounter);
    const auto warm_up = length >= 10min ? std::chrono::minutes(2) : std::chrono::minutes(1);
    const auto start = std::chrono::steady_clock::now();
    Growth growth;
    bool have_baseline = false;
    auto next_sample = start + 1min;
    while (std::chrono::steady_clock::now() - start < length) {
        repeated_actions(session, growth.rounds++, actions);
        // A line each minute shows whether it levels off or keeps climbing.
        if (std::chrono::steady_clock::now() >= next_sample) {
            const Memory now = pss(program.pid());
            std::fprintf(
                report, "    minute %ld: %.0f MiB, private %.0f (%s)\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(next_sample - start).count()),
                now.total_mib, now.private_mib, describe(now).c_str());
            next_sample += 1min;
        }
        if (!have_baseline && std::chrono::steady_clock::now() - start >= warm_up) {
            growth.baseline = pss(program.pid());
            have_baseline = true;
            std::fprintf(report, "  growth: %.0f MiB, private %.0f, after %d rounds (%s)\n    %s\n",
                         growth.baseline.total_mib, growth.baseline.private_mib, growth.rounds,
                         describe(growth.baseline).c_str(), growth_detail(session, program.pid()).c_str());
            std::fflush(report);
        }
    }
    growth.end = pss(program.pid());
    std::fprintf(report, "  growth: %.0f MiB, private %.0f, at the end after %d rounds\n    %s\n", growth.end.total_mib,
                 growth.end.private_mib, growth.rounds, growth_detail(session, program.pid()).c_str());
    growth.baseline_mib = growth.baseline.total_mib;
    growth.end_mib = growth.end.total_mib;
    quit(session, program);
    return growth;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
    int growth_minutes = 3;
    int rounds_wanted = 6;
    int first_starts_wanted = 3;
    std::set<std::string> actions = kActions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--growth-minutes" && i + 1 < argc) growth_minutes = std::atoi(argv[++i]);
        if (arg == "--rounds" && i + 1 < argc) rounds_wanted = first_starts_wanted = std::max(1, std::atoi(argv[++i]));
        if (arg == "--actions" && i + 1 < argc) {
            actions.clear();
            std::istringstream list(argv[++i]);
            for (std::string action; std::getline(list, action, ',');) {
                if (!kActions.count(action)) {
                    std::fprintf(stderr,
                                 "moradune_bench_desktop: unknown action %s (add, drag, dialogs, views, hide)\n",
                                 action.c_str());
                    return 2;
                }
                actions.insert(action);
            }
        }
    }
    if (access(kMiniBrowser, X_OK) != 0) {
        std::fprintf(stderr, "moradune_bench_desktop: %s is missing (Debian's libwebkit2gtk-4.1-0 ships it)\n",
                     kMiniBrowser);
        return 1;
    }
    const std::string page = std::filesystem::canonical(MORADUNE_BASELINE_PAGE).string();
    // What the session's bus, portals and programs say goes to a log of its own; the failure
    // itself comes here.
    const int own_stderr = dup(STDERR_FILENO);
    report = fdopen(dup(STDOUT_FILENO), "w");
    std::setvbuf(report, nullptr, _IOLBF, 0);
    const std::string log = std::filesystem::temp_directory_path() / "moradune-bench-desktop.log";
    if (!std::freopen(log.c_str(), "w", stderr)) std::perror(log.c_str());
    dup2(STDERR_FILENO, STDOUT_FILENO);
    try {
        std::fprintf(report,
                     "desktop: the program beside MiniBrowser on a static page, Xvfb 1280x800, own session bus\n");
        std::vector<FirstStart> firsts;
        for (int i = 0; i < first_starts_wanted; ++i) {
            firsts.push_back(first_start());
            std::fprintf(
                report, "    first start %d: DOMContentLoaded %.0f ms, sign-in drawn %.0f ms, pale frames %d of %d\n",
                i + 1, firsts.back().dcl_ms, firsts.back().sign_in_ms, firsts.back().pale_frames, firsts.back().frames);
        }

        DesktopSession session;
        current = &session;
        prepare_account(session);
        std::vector<SignedInRound> rounds;
        std::vector<Baseline> baselines;
        for (int i = 0; i < rounds_wanted; ++i) {
            rounds.push_back(signed_in_round(session));
            baselines.push_back(mini_browser(session, page));
            const auto& r = rounds.back();
            std::fprintf(
                report,
                "    round %d: program DOMContentLoaded %.0f ms, planner %.0f ms, PSS %.0f MiB loaded, %.0f at rest,"
                " CPU hidden %.2f %%; MiniBrowser %.0f ms, %.0f MiB\n",
                i + 1, r.dcl_ms, r.planner_ms, r.after_load.total_mib, r.at_rest.total_mib, r.hidden_cpu_percent,
                baselines.back().dcl_ms, baselines.back().memory.total_mib);
        }
        const Growth growth = growth_run(session, std::chrono::minutes(growth_minutes), actions);

        const auto collect = [](const auto& items, auto field) {
            std::vector<double> values;
            for (const auto& item : items) values.push_back(field(item));
            return values;
        };
        const double dcl = median(collect(rounds, [](const SignedInRound& r) { return r.dcl_ms; }));
        const double planner = median(collect(rounds, [](const SignedInRound& r) { return r.planner_ms; }));
        const double loaded = median(collect(rounds, [](const SignedInRound& r) { return r.after_load.total_mib; }));
        const double rest = median(collect(rounds, [](const SignedInRound& r) { return r.at_rest.total_mib; }));
        const double cpu = median(collect(rounds, [](const SignedInRound& r) { return r.hidden_cpu_percent; }));
        const double base_dcl = median(collect(baselines, [](const Baseline& b) { return b.dcl_ms; }));
        const double base_pss = median(collect(baselines, [](const Baseline& b) { return b.memory.total_mib; }));
        const double first_dcl = median(collect(firsts, [](const FirstStart& f) { return f.dcl_ms; }));
        const double first_sign_in = median(collect(firsts, [](const FirstStart& f) { return f.sign_in_ms; }));
        int pale = 0, looked_at = 0;
        for (const auto& f : firsts) pale += f.pale_frames, looked_at += f.frames;
        const double growth_percent = 100.0 * (growth.end_mib - growth.baseline_mib) / growth.baseline_mib;

        std::fprintf(
            report, "  launch, exec to DOMContentLoaded (median of %d): program %.0f ms, MiniBrowser %.0f ms: %.2f x\n",
            rounds_wanted, dcl, base_dcl, dcl / base_dcl);
        std::fprintf(report, "  signed-in planner drawn after exec: %.0f ms (each: ", planner);
        for (const auto& r : rounds) std::fprintf(report, "%.0f ", r.planner_ms);
        std::fprintf(report, ")\n    its stages after exec (median): DOMContentLoaded %.0f", dcl);
        std::multimap<double, std::string> stages;  // in the order they were reached
        for (const auto& [name, at] : rounds.front().stages_ms)
            stages.emplace(median(collect(rounds,
                                          [&](const SignedInRound& r) {
                                              return r.stages_ms.count(name) ? r.stages_ms.at(name) : 0.0;
                                          })),
                           name);
        for (const auto& [at, name] : stages) std::fprintf(report, ", %s %.0f", name.c_str(), at);
        std::fprintf(report, " ms\n");
        std::fprintf(
            report,
            "  first start, fresh folder (median of %d): DOMContentLoaded %.0f ms, sign-in screen drawn %.0f ms;"
            " pale blank frames %d of %d looked at\n",
            first_starts_wanted, first_dcl, first_sign_in, pale, looked_at);
        std::fprintf(report, "  PSS %.0f s after load: program %.0f MiB (%s), MiniBrowser %.0f MiB (%s): %.2f x\n",
                     std::chrono::duration<double>(kSettle).count(), loaded, describe(rounds.back().after_load).c_str(),
                     base_pss, describe(baselines.back().memory).c_str(), loaded / base_pss);
        std::fprintf(
            report,
            "  PSS at rest (signed in, planner shown, panel used once, hidden): %.0f MiB (%s): %.2f x MiniBrowser\n",
            rest, describe(rounds.back().at_rest).c_str(), rest / base_pss);
        const double rest_private =
            median(collect(rounds, [](const SignedInRound& r) { return r.at_rest.private_mib; }));
        const double base_private = median(collect(baselines, [](const Baseline& b) { return b.memory.private_mib; }));
        std::fprintf(report,
                     "    private memory (USS) at rest: program %.0f MiB (%s), MiniBrowser %.0f MiB (%s): %.2f x\n",
                     rest_private, describe(rounds.back().at_rest, true).c_str(), base_private,
                     describe(baselines.back().memory, true).c_str(), rest_private / base_private);
        std::fprintf(
            report, "    at rest, MiB by mapping (PSS/private): %s\n    MiniBrowser's: %s\n    documents: %s\n",
            rounds.back().at_rest_mappings.c_str(), baselines.back().mappings.c_str(), rounds.back().documents.c_str());
        std::fprintf(report, "  CPU while hidden: %.2f %% of one core (each: ", cpu);
        for (const auto& r : rounds) std::fprintf(report, "%.2f ", r.hidden_cpu_percent);
        std::fprintf(report, ")\n");
        std::string what;
        for (const auto& action : actions) what += (what.empty() ? "" : ",") + action;
        std::fprintf(report,
                     "  growth over %d min (%d rounds of %s: quick add and its deletion, drag, two dialogs, three "
                     "views, hide and show):"
                     " %.0f -> %.0f MiB, %+.1f %%; private %.0f -> %.0f MiB, %+.1f %% (end: %s)\n",
                     growth_minutes, growth.rounds, what.c_str(), growth.baseline_mib, growth.end_mib, growth_percent,
                     growth.baseline.private_mib, growth.end.private_mib,
                     100.0 * (growth.end.private_mib - growth.baseline.private_mib) / growth.baseline.private_mib,
                     describe(growth.end).c_str());
        std::fprintf(report, "  goal launch <= 1.2 x MiniBrowser: %s\n", verdict(dcl <= 1.2 * base_dcl));
        std::fprintf(report, "  goal signed-in planner drawn within 1.0 s: %s\n", verdict(planner <= 1000));
        std::fprintf(report, "  goal first start within 1.5 s: %s\n", verdict(first_sign_in <= 1500));
        std::fprintf(report, "  goal own background from the first frame: %s\n", verdict(pale == 0));
        std::fprintf(report, "  goal memory at rest <= 1.3 x MiniBrowser: %s\n", verdict(rest <= 1.3 * base_pss));
        std::fprintf(report, "  goal growth within 10 %%: %s\n", verdict(growth_percent <= 10));
        std::fprintf(report, "  goal CPU near zero while hidden (under 1 %% of a core): %s\n", verdict(cpu < 1));
        return 0;
    } catch (const std::exception& error) {
        std::string program_log = current ? current->program_log() : "";
        if (program_log.size() > 4000) program_log = "..." + program_log.substr(program_log.size() - 4000);
        dprintf(own_stderr, "moradune_bench_desktop: while %s: %s\n%s(the session's own output is in %s)\n",
                step.c_str(), error.what(), program_log.c_str(), log.c_str());
        return 1;
    }
}
