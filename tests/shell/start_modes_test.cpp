// How the desktop starts the program: the autostart entry's hidden start, the desktop entry's
// "タスク追加" action on a running program, and the window class the task bar groups by.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"

#include <X11/Xutil.h>

using namespace std::chrono_literals;
using namespace moradune::testing;

namespace {

// The -1 stands for a process that gave no exit status within 30 s, so a launch that hangs fails
// the comparison with 0.
int run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    Process process(argv, env);
    return process.wait(30s).value_or(-1);
}

// Answers the instance name and the class name, both empty if the window has no class hint. Xlib
// allocates the two strings, so they are copied before being freed, and a null one becomes ""
// because std::string cannot be built from null.
std::pair<std::string, std::string> window_class(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return {};
    std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

}  // namespace

TEST(DesktopStartModes, HiddenStartWaitsUnmappedUntilTheProgramIsLaunchedAgain) {
    DesktopSession session;
    Process program = session.launch({"--hidden"});
    session.wait_loaded("main");
    // There is no event to wait for when a window should stay hidden; the pause gives a late
    // mapping time to show up.
    std::this_thread::sleep_for(500ms);
    auto windows = session.windows();
    ASSERT_TRUE(windows.count("Moradune")) << session.program_log();
    EXPECT_FALSE(windows["Moradune"].mapped);
    // The check above sees only the present state. This one also catches a window that was mapped
    // briefly and hidden again.
    const auto mapped = session.ever_mapped();
    EXPECT_EQ(std::count(mapped.begin(), mapped.end(), "Moradune"), 0) << "the main window flashed on screen";
    EXPECT_EQ(window_class(session.display(), windows["Moradune"].id),
              std::make_pair(std::string("com.moradune.app"), std::string("com.moradune.app")));

    // Another hidden start (a second login) leaves it hidden; a plain launch shows it.
    EXPECT_EQ(run_to_end({MORADUNE_BINARY, "--hidden"}, session.env()), 0);
    // The second process has ended, but the running one may still be acting on its request, so an
    // immediate check could pass too early.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(session.windows()["Moradune"].mapped);
    EXPECT_EQ(run_to_end({MORADUNE_BINARY}, session.env()), 0);
    EXPECT_TRUE(session.wait_for("Moradune", true)) << "a launch did not show the hidden main window";
    EXPECT_TRUE(program.running());
}

TEST(DesktopStartModes, NewTaskActionShowsTheMainWindowWithTheNewTaskDialog) {
    DesktopSession session;
    const std::string opened = register_url_recorder(session);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    ASSERT_EQ(sign_in_with_new_account(session, opened, "new-task@example.com"), "") << session.program_log();

    // Closing only unmaps the window: its document still answers the eval below, which confirms
    // that no dialog is open yet. A dialog found later therefore comes from the --new-task launch.
    session.close_window(session.windows()["Moradune"].id);
    ASSERT_TRUE(session.wait_for("Moradune", false));
    EXPECT_EQ(session.eval("main", "return !!document.querySelector('[data-testid=new-task-dialog]');"), false);

    // This process must end by itself with 0 while the first one carries on. The window and the
    // dialog are then awaited separately, as the dialog may appear after the window is mapped.
    EXPECT_EQ(run_to_end({MORADUNE_BINARY, "--new-task"}, session.env()), 0);
    EXPECT_TRUE(session.wait_for("Moradune", true)) << "the action did not bring the main window back";
    wait_in(session, "main", "document.querySelector('[data-testid=new-task-dialog]')");
    EXPECT_TRUE(program.running());
}
