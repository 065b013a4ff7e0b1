// The whole path through the real program: sign-in through the connect page in a "browser"
// (the session's URL handler records the address, curl plays the browser), then a selection
// captured with the shortcut and saved as a task the backend parses and stores.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::SelectionOwner;
using moradune::testing::wait_for_task;
using moradune::testing::wait_in;

namespace {

int64_t tomorrow_at_local(int hour) {
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday += 1;
    day.tm_hour = hour;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&day)) * 1000;
}

}  // namespace

TEST(ConnectAndCapture, SignsInThroughTheConnectPageAndSavesACapturedSelection) {
    DesktopSession session;
    const std::string opened = register_url_recorder(session);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");

    ASSERT_EQ(moradune::testing::sign_in_with_new_account(session, opened, "capture@example.com"), "")
        << session.program_log();
    // The browser it opened did not inherit what the program set for its web process alone.
    std::ifstream environment_file(opened + ".environment");
    const std::string browser_environment{std::istreambuf_iterator<char>(environment_file), {}};
    EXPECT_NE(browser_environment.find("PATH="), std::string::npos);
    EXPECT_EQ(browser_environment.find("JSC_useGenerationalGC="), std::string::npos);

    // Text selected in another application, captured with the shortcut.
    const std::string selected = "Write the quarterly report";
    SelectionOwner editor(session.env().at("DISPLAY"), selected);
    moradune::testing::press_keys(session.display(), {"Control_L", "Alt_L"}, "space");
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    const std::string input = "document.querySelector('[data-autofocus]')";
    wait_in(session, "quick",
            input + " && " + input + ".value === " + nlohmann::json(selected).dump() +
                " && document.activeElement === " + input + " && document.hasFocus()");

    // Typed the React way: the native setter, then the input event React listens for.
    session.eval("quick", "const field = " + input +
                              ";"
                              "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                              "set.call(field, field.value + ' 明日 15時 #仕事');"
                              "field.dispatchEvent(new Event('input', {bubbles: true}));");
    wait_in(session, "quick", input + ".value.endsWith('#仕事')");
    // The tag offers "create 仕事" under the cursor: the first Enter takes that offer.
    const std::string offer = "document.querySelector('[data-testid=category-suggestions]')";
    if (session.eval("quick", "return !!" + offer + ";") == true) {
        moradune::testing::press_keys(session.display(), {}, "Return");
        wait_in(session, "quick", "!" + offer);
    }
    moradune::testing::press_keys(session.display(), {}, "Return");

    const auto task = wait_for_task(session, selected);
    ASSERT_TRUE(task) << session.program_log();
    EXPECT_EQ(task->scheduled_start, tomorrow_at_local(15));
    EXPECT_EQ(task->category, "仕事");
    EXPECT_TRUE(session.wait_for("Moradune quick", false)) << session.program_log();
}
