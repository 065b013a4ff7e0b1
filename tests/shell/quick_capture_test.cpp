// The quick panel through the real program: a selection in another X client, the shortcut
// pressed through XTEST, both engines, and the ordinary service's failure and retries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::KeyHolder;
using moradune::testing::Process;
using moradune::testing::SelectionOwner;
using moradune::testing::SessionOptions;
using nlohmann::json;

namespace {

const char* kListen =
    "window.__events = [];"
    "window.__focus = [];"
    "for (const name of ['quick-prefill', 'shortcut-recorded', 'shortcut-record-cancelled'])"
    "  window.__MORADUNE_SHELL__.listen(name, p => window.__events.push([name, p]));"
    "for (const name of ['window-focus', 'window-blur'])"
    "  window.__MORADUNE_SHELL__.listen(name, () => window.__focus.push(name));";

// Waits until the view's window has gained or lost the keyboard as last told to it.
bool wait_for_focus(DesktopSession& session, const std::string& view, const std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const json focus = session.eval(view, "return window.__focus;");
        if (!focus.empty() && focus.back() == last) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Waits until the view has received this many events, and answers them.
json wait_for_events(DesktopSession& session, const std::string& view, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    json events;
    do {
        events = session.eval(view, "return window.__events;");
        if (events.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return events;
}

void start_signed_in(DesktopSession& session) {
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");
    session.eval("quick", kListen);
    session.eval("main", kListen);
    // The main document reports its own (signed-out) state once its session check ends; the
    // test's report must come after that one, or the document's would undo it.
    ASSERT_TRUE(session.wait_for_log("quick entry closed: signed out"));
    session.eval("main", "await window.__MORADUNE_SHELL__.invoke('set_auth_state', {authenticated: true});");
}

// The default shortcut, Ctrl+Alt+Space.
void press_shortcut(DesktopSession& session) {
    moradune::testing::press_keys(session.display(), {"Control_L", "Alt_L"}, "space");
}

class QuickCapture : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(QuickCapture, ShortcutOpensWithTheSelectionAndClosesAgain) {
    const bool tap_engine = GetParam();
    DesktopSession session(SessionOptions{tap_engine});
    Process program = session.launch();
    start_signed_in(session);
    if (tap_engine) {
        ASSERT_TRUE(session.wait_for_log("CGEventTap 起動"));
    }

    // Another application has the keyboard and "  Buy\n milk " selected.
    SelectionOwner editor(session.env().at("DISPLAY"), "  Buy\n milk ");
    press_shortcut(session);
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    EXPECT_EQ(wait_for_events(session, "quick", 1), json::parse(R"([["quick-prefill", "Buy milk"]])"));
    EXPECT_FALSE(session.windows()["Moradune guides"].mapped);
    EXPECT_TRUE(wait_for_focus(session, "quick", "window-focus"));  // the panel has the keyboard

    press_shortcut(session);
    EXPECT_TRUE(session.wait_for("Moradune quick", false));
    EXPECT_TRUE(wait_for_focus(session, "quick", "window-blur"));

    // Without a selection it opens empty.
    XSetSelectionOwner(session.display(), 1 /* PRIMARY */, None, CurrentTime);
    XSync(session.display(), False);
    press_shortcut(session);
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    EXPECT_EQ(wait_for_events(session, "quick", 2),
              json::parse(R"([["quick-prefill", "Buy milk"], ["quick-prefill", null]])"));
}

INSTANTIATE_TEST_SUITE_P(Engines, QuickCapture, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "EventTap" : "OrdinaryService"; });

TEST(QuickCaptureTap, LeavesACombinationAnotherClientHoldsToItAndRecords) {
    DesktopSession session;
    KeyHolder desktop(session.env().at("DISPLAY"), "space", ControlMask | Mod1Mask);
    Process program = session.launch();
    start_signed_in(session);
    // Reported as taken from the first attempt at start on.
    EXPECT_EQ(session.eval("main", "return (await window.__MORADUNE_SHELL__.invoke('global_shortcut_status')).taken;"),
              "Ctrl+Alt+Space は他のアプリケーションが使っています");
    press_shortcut(session);
    int presses = 0;
    for (int i = 0; i < 50 && presses == 0; ++i, std::this_thread::sleep_for(20ms))
        presses += desktop.presses_received();
    EXPECT_EQ(presses, 1);  // its grab came first: the press is its own
    EXPECT_FALSE(session.wait_for("Moradune quick", true, 500ms));

    // The recorder holds the whole keyboard, so it hears even that combination.
    ASSERT_TRUE(session.wait_for_log("CGEventTap 起動"));
    session.eval("main", "await window.__MORADUNE_SHELL__.invoke('begin_shortcut_record');");
    moradune::testing::press_keys(session.display(), {}, "k");  // no modifier: recording goes on
    moradune::testing::press_keys(session.display(), {"Control_L", "Shift_L"}, "k");
    EXPECT_EQ(wait_for_events(session, "main", 1), json::parse(R"([["shortcut-recorded", "Ctrl+Shift+K"]])"));
    session.eval("main", "await window.__MORADUNE_SHELL__.invoke('begin_shortcut_record');");
    moradune::testing::press_keys(session.display(), {}, "Escape");
    EXPECT_EQ(wait_for_events(session, "main", 2),
              json::parse(R"([["shortcut-recorded", "Ctrl+Shift+K"], ["shortcut-record-cancelled", null]])"));
    EXPECT_EQ(desktop.presses_received(), 0);  // while recording, nothing reaches it
}

TEST(QuickCaptureOrdinaryService, RetriesWhileAnotherClientHoldsTheCombination) {
    DesktopSession session(SessionOptions{false});
    KeyHolder desktop(session.env().at("DISPLAY"), "space", ControlMask | Mod1Mask);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));  // the first attempt has failed by now
    desktop.release();
    start_signed_in(session);
    ASSERT_TRUE(session.wait_for_log("グローバルショートカット Ctrl+Alt+Space を登録（再試行 "))
        << session.program_log();
    press_shortcut(session);
    EXPECT_TRUE(session.wait_for("Moradune quick", true));
}

TEST(QuickCaptureOrdinaryService, GivesUpAfterTenRetries) {
    DesktopSession session(SessionOptions{false});
    KeyHolder desktop(session.env().at("DISPLAY"), "space", ControlMask | Mod1Mask);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for_log("グローバルショートカット Ctrl+Alt+Space の登録に失敗: ", 15s))
        << session.program_log();
    EXPECT_EQ(session.program_log().find("を登録（再試行"), std::string::npos);
    // The program runs on, and a shortcut set from the settings screen is reported refused.
    start_signed_in(session);
    EXPECT_EQ(
        session.eval(
            "main",
            "try { await window.__MORADUNE_SHELL__.invoke('set_global_shortcut', {accelerator: 'Ctrl+Alt+Space'});"
            " return 'set'; } catch (e) { return String(e.message || e); }"),
        "Ctrl+Alt+Space は他のアプリケーションが使っています");
}

// A shortcut file from before the Linux default, under a desktop that binds Alt+Space: the file
// keeps its text, the press stays the desktop's, and the settings page says so and records a
// new combination that then opens the panel.
TEST(QuickCaptureSettings, ReportsAShortcutTheDesktopBindsAndRecordsAnother) {
    DesktopSession session;
    const std::string opened = moradune::testing::register_url_recorder(session);
    const std::string config = session.env().at("XDG_CONFIG_HOME") + "/com.moradune.app";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/shortcut.txt") << "Alt+Space\n";
    Process program = session.launch({}, {{"XDG_CURRENT_DESKTOP", "Openbox"}, {"XMODIFIERS", "@im=fcitx"}});
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    ASSERT_TRUE(session.wait_for_log(
        "グローバルショートカット Alt+Space は使えません: Alt+Space は openbox（Openbox）が使っています"))
        << session.program_log();
    ASSERT_EQ(moradune::testing::sign_in_with_new_account(session, opened, "keys@example.com"), "")
        << session.program_log();

    moradune::testing::press_keys(session.display(), {"Alt_L"}, "space");
    EXPECT_FALSE(session.wait_for("Moradune quick", true, 500ms));
    // The input method takes Ctrl+Space without a grab: refused all the same.
    EXPECT_EQ(
        session.eval("main",
                     "try { await window.__MORADUNE_SHELL__.invoke('set_global_shortcut', {accelerator: 'Ctrl+Space'});"
                     " return 'set'; } catch (e) { return String(e.message || e); }"),
        "Ctrl+Space は fcitx5 が使っています");

    session.eval("main",
                 "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '設定').click();");
    const std::string notice = "document.querySelector('[data-testid=shortcut-taken]')";
    moradune::testing::wait_in(session, "main", "!!" + notice);
    EXPECT_EQ(session.eval("main", "return " + notice + ".querySelector('p').textContent;"),
              "Alt+Space は openbox（Openbox）が使っています。このキーではクイック入力窓を開けません。");
    EXPECT_EQ(session.eval("main",
                           "return document.querySelector('[data-testid=reserved-shortcuts]').textContent.includes("
                           "'Alt+Space（openbox: ShowMenu）');"),
              true);

    session.eval("main",
                 "[...document.querySelectorAll('button')].find((b) => b.textContent === '別のキーを登録').click();");
    moradune::testing::wait_in(
        session, "main",
        "[...document.querySelectorAll('button')].some((b) => b.textContent.startsWith('キーを押す'))");
    moradune::testing::press_keys(session.display(), {"Control_L", "Shift_L"}, "k");
    moradune::testing::wait_in(
        session, "main",
        "document.querySelector('[data-testid=current-shortcut]').textContent === 'Ctrl+Shift+K' && !" + notice);
    std::ifstream saved(config + "/shortcut.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "Ctrl+Shift+K");

    moradune::testing::press_keys(session.display(), {"Control_L", "Shift_L"}, "k");
    EXPECT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
}
