// What real sessions do to the windows: the keyboard going to another application while a
// shortcut is recorded, the main window closed mid-recording, a close request on a panel, and a
// web process that dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "desktop_session.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::SelectionOwner;
using nlohmann::json;

namespace {

const char* kListen =
    "window.__events = [];"
    "for (const name of ['shortcut-recorded', 'shortcut-record-cancelled'])"
    "  window.__MORADUNE_SHELL__.listen(name, p => window.__events.push(name));";

json events_after(DesktopSession& session, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    json events;
    do {
        events = session.eval("main", "return window.__events;");
        if (events.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return events;
}

bool main_has_focus(DesktopSession& session) {
    return session.eval(
               "main",
               "for (let i = 0; i < 100 && !document.hasFocus(); ++i) await new Promise(r => setTimeout(r, 50));"
               "return document.hasFocus();") == true;
}

// The program's web processes (WebKit names them so), wherever a sandbox put them in its tree.
std::vector<int> web_processes(int program) {
    std::map<int, std::vector<int>> children;
    std::map<int, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        const int pid = std::stoi(name);
        children[parent].push_back(pid);
        names[pid] = text.substr(open + 1, close - open - 1);
    }
    std::vector<int> found, queue{program};
    while (!queue.empty()) {
        const int pid = queue.back();
        queue.pop_back();
        for (int child : children[pid]) {
            if (names[child].rfind("WebKitWebProces", 0) == 0) found.push_back(child);
            queue.push_back(child);
        }
    }
    return found;
}

}  // namespace

TEST(WindowFaults, RecordingEndsWhenTheMainWindowLosesTheKeyboardOrHides) {
    DesktopSession session;
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    ASSERT_TRUE(session.wait_for_log("CGEventTap 起動"));
    session.eval("main", kListen);
    ASSERT_TRUE(main_has_focus(session));

    // Another application takes the keyboard: the recording ends, and keys reach that application.
    session.eval("main", "await window.__MORADUNE_SHELL__.invoke('begin_shortcut_record');");
    std::this_thread::sleep_for(200ms);
    SelectionOwner editor(session.env().at("DISPLAY"), "");
    EXPECT_EQ(events_after(session, 1), json::parse(R"(["shortcut-record-cancelled"])"));
    moradune::testing::press_keys(session.display(), {"Control_L", "Shift_L"}, "k");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session.eval("main", "return window.__events.length;"), 1) << "the press was still recorded";
    EXPECT_EQ(editor.key_presses(), 1);  // the keyboard is free again

    // The main window closes while recording: the same.
    session.eval("main", "await window.__MORADUNE_SHELL__.op('window.setFocus');");
    ASSERT_TRUE(main_has_focus(session));
    session.eval("main", "await window.__MORADUNE_SHELL__.invoke('begin_shortcut_record');");
    std::this_thread::sleep_for(200ms);
    session.close_window(session.windows()["Moradune"].id);
    ASSERT_TRUE(session.wait_for("Moradune", false));
    EXPECT_EQ(events_after(session, 2), json::parse(R"(["shortcut-record-cancelled", "shortcut-record-cancelled"])"));
}

TEST(WindowFaults, ACloseRequestOnAPanelOnlyHidesIt) {
    DesktopSession session;
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("quick");
    // Signed out, the main document hides the quick panel once its session check ends: after that.
    ASSERT_TRUE(session.wait_for_log("quick entry closed: signed out"));
    for (const std::string label : {"quick", "guides"}) {
        const std::string title = label == "quick" ? "Moradune quick" : "Moradune guides";
        for (int round = 0; round < 2; ++round) {
            session.eval("main", "await window.__MORADUNE_SHELL__.op('window.show', {label: '" + label + "'});");
            ASSERT_TRUE(session.wait_for(title, true)) << title << " not shown in round " << round;
            // The guides' document loads when the window is first shown.
            session.wait_loaded(label);
            session.close_window(session.windows()[title].id);
            ASSERT_TRUE(session.wait_for(title, false)) << title << " not hidden in round " << round;
        }
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.running());
    EXPECT_EQ(session.eval("quick", "return window.__MORADUNE_CONFIG__.label;"), "quick");
}

TEST(WindowFaults, ACrashedWebProcessIsLoggedAndItsViewsLoadAgain) {
    DesktopSession session;
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");
    session.eval("main", "window.__before = true;");
    const auto processes = web_processes(program.pid());
    ASSERT_FALSE(processes.empty());
    for (int pid : processes) kill(pid, SIGKILL);

    EXPECT_TRUE(session.wait_for_log("web process crashed under main: loading the document again"));
    // The guides were never shown: their document has not loaded yet, in either process.
    for (const std::string view : {"main", "quick"}) session.wait_loaded(view, 30s);
    // A new document, not the old one: and it works.
    EXPECT_EQ(session.eval("main", "return window.__before ?? 'fresh';"), "fresh");
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('window.label');"), "main");
    EXPECT_TRUE(program.running());
}
