/*
 * Drives the real desktop program from outside through DesktopSession and checks its windows, its
 * script bridge and its behaviour as a single instance. Each test builds its own session, starts
 * the program, waits until the main window is mapped, then evaluates scripts inside the "main" and
 * "quick" documents and compares the JSON they return. The bridge scripts turn a thrown error into
 * its message, so a refusal is compared as text. The helpers cover what scripts cannot see: exit
 * codes of other programs, and the web processes found through Linux's /proc.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "desktop_session.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;

namespace {

// An empty wait result, as when the 30 seconds run out, becomes -1, so a caller expecting 0 fails
// instead of taking it for success.
int run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    Process process(argv, env);
    return process.wait(30s).value_or(-1);
}

// Reads to the end of the stream because /proc files report a size of zero. NUL bytes are kept,
// which environ depends on. If the process has gone meanwhile, the result is an empty string.
std::string read_proc(int pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment of each web process the program started, its variables one by one.
std::vector<std::vector<std::string>> web_process_environments(int program) {
    std::vector<std::vector<std::string>> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        // Names such as "self" or "meminfo" convert to 0 and are skipped. The kernel cuts comm to
        // 15 characters, so "WebKitWebProcess" appears as "WebKitWebProces"; comparing a shorter
        // prefix still matches it.
        if (pid <= 0 || read_proc(pid, "comm").rfind("WebKitWebProc", 0) != 0) continue;
        const std::string stat = read_proc(pid, "stat");
        // The command name stands in parentheses and may itself contain them, so the last one is
        // searched. In "123 (WebKitWebProces) S 77", close + 4 skips ") S " and lands on 77, the
        // parent's pid. Only direct children of the program are kept.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && std::atoi(stat.c_str() + close + 4) == program) {
            // Entries in environ end in NUL rather than a newline, hence the '\0' delimiter below.
            std::istringstream variables(read_proc(pid, "environ"));
            found.emplace_back();
            for (std::string variable; std::getline(variables, variable, '\0');) found.back().push_back(variable);
        }
    }
    if (proc) closedir(proc);
    return found;
}

}  // namespace

TEST(DesktopLifecycle, WindowsCloseReopenAndQuit) {
    DesktopSession session;
    Process program = session.launch();

    ASSERT_TRUE(session.wait_for("Moradune", true)) << "main window never mapped";
    session.wait_loaded("main");
    session.wait_loaded("quick");
    // The documents are loaded and carry their configuration.
    EXPECT_EQ(session.eval("main", "return window.__MORADUNE_CONFIG__.label;"), "main");
    EXPECT_EQ(session.eval("quick", "return window.__MORADUNE_CONFIG__.label;"), "quick");
    EXPECT_EQ(session.eval("main", "return location.href;"), "moradune://app/index.html");
    // One web process, started with full collections only (what a view switch drops is freed at
    // the next collection).
    const auto web_processes = web_process_environments(program.pid());
    // Must stop the test on failure, because element 0 is read right after.
    ASSERT_EQ(web_processes.size(), 1u);
    EXPECT_NE(std::find(web_processes[0].begin(), web_processes[0].end(), "JSC_useGenerationalGC=false"),
              web_processes[0].end());

    auto windows = session.windows();
    // Looking up a missing title with [] would insert a default entry, and the mapped checks below
    // would then say nothing about a real window.
    ASSERT_TRUE(windows.count("Moradune quick"));
    ASSERT_TRUE(windows.count("Moradune guides"));
    EXPECT_FALSE(windows["Moradune quick"].mapped);
    EXPECT_FALSE(windows["Moradune guides"].mapped);

    // Closing main hides it; the process stays.
    session.close_window(windows["Moradune"].id);
    ASSERT_TRUE(session.wait_for("Moradune", false)) << "main window still mapped after close";
    // Gives a program that would quit on close the time to do so before it is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.running());

    // A second launch hands over to the running program and shows main again.
    EXPECT_EQ(run_to_end({MORADUNE_BINARY}, session.env()), 0);
    EXPECT_TRUE(session.wait_for("Moradune", true)) << "main window not shown by a second launch";
    EXPECT_TRUE(program.running());

    // The panels never flashed on screen.
    const auto mapped = session.ever_mapped();
    // Looks at the history of mapped windows, since the current state would miss a panel that
    // appeared briefly and was hidden again.
    EXPECT_EQ(std::count(mapped.begin(), mapped.end(), "Moradune quick"), 0);
    EXPECT_EQ(std::count(mapped.begin(), mapped.end(), "Moradune guides"), 0);

    // The application's quit action ends the process.
    EXPECT_EQ(run_to_end({"gdbus", "call", "--session", "--dest", "com.moradune.app", "--object-path",
                          "/com/moradune/app", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"},
                         session.env()),
              0);
    // The gdbus exit code only tells that the call was delivered. The program's own end is checked
    // here, and comparing with an optional holding 0 also rejects an empty result from a wait that
    // ran out.
    EXPECT_EQ(program.wait(20s), std::optional<int>(0));
}

TEST(DesktopLifecycle, BridgeAnswersAndRefusesOutsideThePermissionSet) {
    DesktopSession session;
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");
    // A fixed text, so it has to change together with the version the program reports.
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('app.getVersion');"), "0.13.1");
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('window.label');"), "main");
    // The script returns 'ran' if the operation succeeds, so the expected message proves both that
    // it was refused and why.
    EXPECT_EQ(
        session.eval("main",
                     "try { await window.__MORADUNE_SHELL__.op('fs.readFile', {path: '/etc/passwd'}); return 'ran'; }"
                     " catch (e) { return String(e.message || e); }"),
        "operation not allowed: fs.readFile");
    EXPECT_EQ(session.eval("main",
                           "try { await window.__MORADUNE_SHELL__.invoke('no_such_command'); return 'ran'; }"
                           " catch (e) { return String(e.message || e); }"),
              "unknown command: no_such_command");
    // An event emitted by one document reaches the one it names.
    session.eval("quick", "window.__got = null; window.__MORADUNE_SHELL__.listen('ping', p => { window.__got = p; });");
    // The listener has to exist before this emit. Delivery into the other document is not awaited
    // by the script, hence the pause that follows; until then __got stays null.
    session.eval("main", "await window.__MORADUNE_SHELL__.emit('ping', {n: 1}, 'quick');");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session.eval("quick", "return window.__got;"), (nlohmann::json{{"n", 1}}));
    // The shell's HTTP client reaches the backend, and nothing outside its scope.
    EXPECT_EQ(
        session.eval("main",
                     "const shell = window.__MORADUNE_SHELL__;"
                     "const r = await shell.op('http.send', {url: window.__MORADUNE_CONFIG__.backendUrl + '/healthz'});"
                     "const body = await shell.op('http.readBody', {id: r.id});"
                     "let refused = '';"
                     "try { await shell.op('http.send', {url: 'https://evil.example/'}); } catch (e) { refused = "
                     "String(e.message || e); }"
                     "return [r.status, body.bodyBase64.length > 0, refused];"),
        (nlohmann::json{200, true, "url not allowed: https://evil.example/"}));
    EXPECT_EQ(session.eval("main",
                           "try { await window.__MORADUNE_SHELL__.op('opener.openUrl', {url: 'file:///etc/passwd'}); "
                           "return 'opened'; }"
                           " catch (e) { return String(e.message || e); }"),
              "url not allowed: file:///etc/passwd");
    // Window operations act on the caller, or on the window they name, in physical pixels.
    EXPECT_EQ(
        session.eval("quick",
                     "const shell = window.__MORADUNE_SHELL__;"
                     "await shell.op('window.setPosition', {label: 'guides', x: 40, y: 60});"
                     "const monitors = await shell.op('window.availableMonitors');"
                     "return [await shell.op('window.outerPosition', {label: 'guides'}),"
                     "        await shell.op('window.outerSize'), monitors[0].size,"
                     "        await shell.op('window.isAlwaysOnTop'), await shell.op('path.join', {paths: ['/a', 'b', "
                     "'../c']})];"),
        nlohmann::json::parse(
            R"([{"x": 40, "y": 60}, {"width": 720, "height": 240}, {"width": 1280, "height": 800}, true, "/a/c"])"));
    // The embedded backend answers the documents.
    EXPECT_EQ(
        session.eval("main",
                     "const r = await fetch(window.__MORADUNE_CONFIG__.backendUrl + '/healthz'); return r.status;"),
        200);
}

TEST(DesktopLifecycle, StartsOnceWithoutSessionBus) {
    DesktopSession session;
    auto no_bus = session.env();
    // The address is replaced rather than removed, because GLib looks for a bus in other places
    // when the variable is unset.
    no_bus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
    Process first(std::vector<std::string>{MORADUNE_BINARY}, no_bus);
    ASSERT_TRUE(session.wait_for("Moradune", true));
    // A second copy on the same data refuses to start a second backend.
    Process second(std::vector<std::string>{MORADUNE_BINARY}, no_bus);
    // With a bus, a second launch exits with 0 after handing over; here there is nothing to hand
    // over to, so it must end with 1. Waiting for the first window beforehand ensures that the
    // first copy is the one already running.
    EXPECT_EQ(second.wait(20s), std::optional<int>(1));
    EXPECT_TRUE(first.running());
}
