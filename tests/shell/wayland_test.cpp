// A Wayland session: the program is an X11 client under XWayland, whose own key grab hears
// nothing while a Wayland window has the keyboard, so `moradune --quick-entry` (what the user
// binds in the desktop's keyboard settings) and the portal's global shortcut open and close the
// panel. The screen is read through the compositor, which alone sees Wayland and X11 windows.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"
#include "screen_check.hpp"
#include "wayland_compositor.hpp"

using namespace std::chrono_literals;
using namespace moradune::testing;
using nlohmann::json;

namespace {

const std::string kInput = "document.querySelector('[data-autofocus]')";
const std::string kCard = "document.querySelector('[data-testid=quick-card]')";

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// `moradune --quick-entry` as the desktop runs it for a key binding, with its startup token.
int quick_entry(const DesktopSession& session, const std::string& token) {
    auto env = session.env();
    if (!token.empty()) env["DESKTOP_STARTUP_ID"] = token;
    Process command({MORADUNE_BINARY, "--quick-entry"}, env);
    return command.wait(30s).value_or(-1);
}

// Where the card was on the screen: what is light in `after` and was not in `before`. (Weston's window manager does
// not tell X11 clients where it put them, so the X coordinates cannot be used.)
Area light_since(const Screenshot& before, const Screenshot& after) {
    int left = after.area.width, top = after.area.height, right = -1, bottom = -1;
    for (int y = 0; y < after.area.height; ++y)
        for (int x = 0; x < after.area.width; ++x)
            if (luminance(after.at(x, y)) > 0.75 && luminance(before.at(x, y)) < 0.6) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    return right < 0 ? Area{} : Area{left, top, right - left + 1, bottom - top + 1};
}

void save_on_failure(const Screenshot& shot, const std::string& name) {
    if (!testing::Test::HasFailure()) return;
    std::filesystem::create_directories("screens");
    shot.save("screens/wayland-" + name + ".ppm");
}

// gdbus on the session's bus; answers what it printed, or throws when it fails.
std::string gdbus(const DesktopSession& session, std::vector<std::string> args) {
    const std::string out = session.home() + "/gdbus.out";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    args.insert(args.begin(), {"gdbus", "call", "--session"});
    Process call(args, session.env(), fd, fd);
    ::close(fd);
    const auto status = call.wait(20s);
    std::ifstream in(out);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (status != 0) throw std::runtime_error("gdbus failed: " + text);
    return text;
}

bool name_owned(const DesktopSession& session, const std::string& name) {
    return gdbus(session, {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                           "org.freedesktop.DBus.NameHasOwner", name})
               .find("true") != std::string::npos;
}

// The real xdg-desktop-portal frontend from Debian with our test backend behind it, found
// through a portal file of its own (XDG_DESKTOP_PORTAL_DIR) for the desktop "moradunetest".
class Portal {
public:
    static constexpr const char* kBackend = "org.freedesktop.impl.portal.desktop.moradunetest";

    explicit Portal(const DesktopSession& session) : session_(session) {
        const std::string folder = session.home() + "/portals";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/moradunetest.portal") << "[portal]\nDBusName=" << kBackend
                                                       << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                                                          "UseIn=moradunetest\n";
        auto env = session.env();
        env["XDG_CURRENT_DESKTOP"] = "moradunetest";
        env["XDG_DESKTOP_PORTAL_DIR"] = folder;
        const int log =
            ::open((session.home() + "/portal.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        backend_ = Process({MORADUNE_TEST_PORTAL_BACKEND}, env, log, log);
        if (!eventually([&] { return name_owned(session, kBackend); }, 10s))
            throw std::runtime_error("the test portal backend never took its name");
        frontend_ = Process({"/usr/libexec/xdg-desktop-portal", "--replace"}, env, log, log);
        ::close(log);
        if (!eventually([&] { return name_owned(session, "org.freedesktop.portal.Desktop"); }, 15s))
            throw std::runtime_error("xdg-desktop-portal never took its name (is the package installed?)");
    }

    // What the backend was asked to bind: how often, the trigger offered, the application id.
    std::string binds() { return call("Binds", {}); }
    void press(const std::string& token) { call("Press", {token}); }

private:
    std::string call(const std::string& method, std::vector<std::string> args) {
        std::vector<std::string> all{"--dest",        kBackend,
                                     "--object-path", "/org/freedesktop/portal/desktop",
                                     "--method",      "com.moradune.TestPortal." + method};
        all.insert(all.end(), args.begin(), args.end());
        return gdbus(session_, all);
    }

    const DesktopSession& session_;
    Process backend_;
    Process frontend_;
};

void sign_in(DesktopSession& session, const std::string& opened, const std::string& email) {
    session.wait_loaded("main");
    ASSERT_EQ(sign_in_with_new_account(session, opened, email), "") << session.program_log();
}

}  // namespace

TEST(WaylandSession, QuickEntryStartsTheProgramThenShowsAndHidesThePanel) {
    DesktopSession session({.trusted = true, .wayland = true});
    const std::string opened = register_url_recorder(session);

    // Nothing runs yet: the command starts the program without its main window, and since
    // nobody is signed in, the sign-in screen is what comes up.
    Process program = session.launch({"--quick-entry"});
    ASSERT_TRUE(session.wait_for("Moradune", true)) << session.program_log();
    EXPECT_FALSE(session.windows()["Moradune quick"].mapped);
    sign_in(session, opened, "wayland@example.com");
    session.wait_loaded("quick");
    session.close_window(session.windows()["Moradune"].id);
    ASSERT_TRUE(session.wait_for("Moradune", false));

    // A Wayland application is in front. (Weston's headless backend has no keyboard device, so
    // who holds the keyboard cannot be watched here; the shell rules' tests hold that the
    // launch's token reaches the window.)
    WaylandWindow other(session);

    const std::string token = "moradune-wayland-test-1";
    ASSERT_EQ(quick_entry(session, token), 0);
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    wait_in(session, "quick", kInput + " && document.activeElement === " + kInput);
    // No X11 window has the keyboard: the selection is none of the panel's business.
    EXPECT_EQ(session.eval("quick", "return " + kInput + ".value;"), "");
    const json size =
        session.eval("quick", "const r = " + kCard + ".getBoundingClientRect(); return [r.width, r.height];");
    // The window maps before the web view has painted into it.
    // The window maps before the web view has painted into it, and Weston drops the closed main
    // window from the screen only at its next repaint: the screen is read once it holds still.
    session.eval("quick", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    std::this_thread::sleep_for(1s);
    Screenshot with = compositor_screenshot(session);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(300ms);
        Screenshot next = compositor_screenshot(session);
        const bool still = next.pixels == with.pixels;
        with = std::move(next);
        if (still) break;
    }

    // The second call hides it: what was light there and is not any more is the card, whole.
    // (Weston keeps showing a window that went until something else is drawn, so the screen
    // before the panel cannot be the reference.)
    ASSERT_EQ(quick_entry(session, "moradune-wayland-test-2"), 0);
    ASSERT_TRUE(session.wait_for("Moradune quick", false));
    Screenshot after;
    Area card;
    eventually(
        [&] {
            after = compositor_screenshot(session);
            card = light_since(after, with);
            return std::abs(card.width - size[0].get<double>()) <= 4;
        },
        5s);
    EXPECT_NEAR(card.width, size[0].get<double>(), 4) << "the card did not come and go whole";
    EXPECT_NEAR(card.height, size[1].get<double>(), 4) << "the card did not come and go whole";
    const int radius = 16;
    const Ink drawn =
        ink_of(with, {card.x + radius, card.y + radius, card.width - 2 * radius, card.height - 2 * radius});
    // An empty field shows its placeholder, softer than typed text.
    EXPECT_GE(drawn.ratio, 3.0) << "no text on the card";
    save_on_failure(with, "with-panel");
    save_on_failure(after, "after-hide");
    EXPECT_TRUE(program.running());
}

// Where the desktop offers the portal's GlobalShortcuts, the shortcut is bound through it: the
// portal's answer is what the settings page shows, its Activated signal opens and closes the
// panel with the activation token it brings, and asking again binds anew (version 1).
TEST(WaylandSession, PortalGlobalShortcutOpensThePanel) {
    DesktopSession session({.trusted = true, .wayland = true});
    Portal portal(session);
    const std::string opened = register_url_recorder(session);
    Process program = session.launch({}, {{"XDG_CURRENT_DESKTOP", "moradunetest"}});
    ASSERT_TRUE(session.wait_for("Moradune", true)) << session.program_log();
    sign_in(session, opened, "portal@example.com");
    session.wait_loaded("quick");

    const std::string status = "return (await window.__MORADUNE_SHELL__.invoke('global_shortcut_status', {})).wayland;";
    ASSERT_TRUE(eventually([&] { return session.eval("main", status)["portal"].value("bound", false); }, 15s))
        << session.eval("main", status).dump() << session.program_log();
    const json answered = session.eval("main", status)["portal"];
    EXPECT_EQ(answered["trigger"], "Ctrl+Alt+Space");
    EXPECT_EQ(answered["version"], 1);
    EXPECT_NE(portal.binds().find("'CTRL+ALT+space'"), std::string::npos) << portal.binds();

    session.close_window(session.windows()["Moradune"].id);
    portal.press("portal-token-1");
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    portal.press("");
    ASSERT_TRUE(session.wait_for("Moradune quick", false));

    session.eval("main", "await window.__MORADUNE_SHELL__.invoke('configure_portal_shortcut', {});");
    EXPECT_TRUE(eventually([&] { return portal.binds().rfind("(uint32 2,", 0) == 0; })) << portal.binds();
}
