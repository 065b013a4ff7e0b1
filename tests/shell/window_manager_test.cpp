// The capture flow under real window managers: a selection in another application, the
// shortcut, the panel on the screen as the user sees it, a line typed and stored, and the
// keyboard back where it was. Each window manager is its own CTest test (they run side by side).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"
#include "hotkey/shortcut_text.hpp"
#include "screen_check.hpp"
#include "window_manager.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using namespace moradune::testing;
using nlohmann::json;

namespace {

// The program's own default: no shortcut file is written.
const std::string kShortcut(moradune::shell::hotkey::kDefaultShortcut);

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start) == std::string::npos ? text.size() : text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "Ctrl+Alt+J" as XTEST presses.
void press_shortcut(DesktopSession& session, const std::string& shortcut) {
    std::vector<std::string> modifiers;
    std::string key;
    for (const std::string& part : split(shortcut, '+')) {
        if (part == "Ctrl") modifiers.push_back("Control_L");
        else if (part == "Alt") modifiers.push_back("Alt_L");
        else if (part == "Shift") modifiers.push_back("Shift_L");
        else if (part == "Super" || part == "Cmd") modifiers.push_back("Super_L");
        else if (part == "Space") key = "space";
        else key = part.size() == 1 ? std::string(1, char(std::tolower(part[0]))) : part;
    }
    press_keys(session.display(), modifiers, key);
}

void type_text(DesktopSession& session, const std::string& text) {
    for (char c : text) {
        press_keys(session.display(), {}, c == ' ' ? "space" : std::string(1, c));
        std::this_thread::sleep_for(15ms);
    }
}

Window active_window(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1)
        window = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return window;
}

// Whether the keyboard is on the window (or inside it): X's input focus, which a window
// manager may also park on the client's own focus proxy.
bool has_focus(Display* display, Window window) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window || active_window(display) == window;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The window's place on the root, whatever frame a window manager put round it.
Area on_screen(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void send_close_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

const std::string kCard = "document.querySelector('[data-testid=quick-card]')";
const std::string kInput = "document.querySelector('[data-autofocus]')";

struct Drawn {
    Area window;
    Area card;
    int radius = 0;
};

Drawn where_drawn(DesktopSession& session) {
    const Window quick = session.windows()["Moradune quick"].id;
    const Area window = on_screen(session.display(), quick);
    const json box = session.eval("quick", "const r = " + kCard +
                                               ".getBoundingClientRect();"
                                               "return [r.x, r.y, r.width, r.height, parseFloat(getComputedStyle(" +
                                               kCard + ").borderTopLeftRadius)];");
    const Area card{window.x + int(box[0].get<double>()), window.y + int(box[1].get<double>()),
                    int(box[2].get<double>()), int(box[3].get<double>())};
    return {window, card, int(box[4].get<double>())};
}

std::string shot_path(const std::string& name) {
    std::filesystem::create_directories("screens");
    return "screens/" + name + ".ppm";
}

// The panel on the screen: around the card the screen is what it was without the panel (a
// compositor may lay the card's soft shadow there, never black), and the card's text stands
// out from its background.
Area expect_drawn_right(DesktopSession& session, const Screenshot& without, bool composited, const std::string& name) {
    const Drawn drawn = where_drawn(session);
    Screenshot with = grab_screen(session.display(), without.area);
    // The card's own outline, its rounded corners and one-pixel ring included, is not "around".
    const Area card_grown{drawn.card.x - 1, drawn.card.y - 1, drawn.card.width + 2, drawn.card.height + 2};
    const Difference difference = compare_outside(without, with, drawn.window, card_grown, 6);
    const bool pass = composited ? difference.darkened == 0 && difference.largest <= 120 : difference.pixels == 0;
    EXPECT_TRUE(pass) << name << ": around the card " << difference.pixels << " pixels changed (largest by "
                      << difference.largest << ", " << difference.darkened << " to black)";
    const Area inside{drawn.card.x + drawn.radius, drawn.card.y + drawn.radius, drawn.card.width - 2 * drawn.radius,
                      drawn.card.height - 2 * drawn.radius};
    const Ink ink = ink_of(with, inside);
    EXPECT_GT(luminance(ink.background), 0.5) << name << ": the card is dark (" << std::hex << ink.background << ")";
    EXPECT_GE(ink.ratio, 7.0) << name << ": the card's text is faint (" << std::hex << ink.strongest << " on "
                              << ink.background << ")";
    if (testing::Test::HasFailure()) {
        without.save(shot_path(name + "-without"));
        with.save(shot_path(name + "-with"));
    }
    return drawn.window;
}

// After the panel hides, the screen where it was is what it was before it showed.
void expect_gone(DesktopSession& session, const Screenshot& without, const Area& panel, const std::string& name) {
    Screenshot after;
    Difference left;
    const bool restored = eventually(
        [&] {
            after = grab_screen(session.display(), without.area);
            left = compare_outside(without, after, panel, {}, 6);
            // The planner below may fade a scroll bar meanwhile; a stripe left behind is thousands.
            return left.pixels <= panel.width * panel.height / 200;
        },
        3s);
    EXPECT_TRUE(restored) << name << ": the panel left " << left.pixels << " pixels behind";
    if (!restored) after.save(shot_path(name + "-after-hide"));
}

double mean_luminance(const Screenshot& shot) {
    double sum = 0;
    for (uint32_t p : shot.pixels) sum += luminance(p);
    return shot.pixels.empty() ? 0 : sum / shot.pixels.size();
}

// In the dark theme the window's own buttons and its edge are dark too, and a dialog's close
// button is never under the buttons.
void expect_frame_follows_dark_theme(DesktopSession& session, Window main_window, bool composited,
                                     const std::string& name) {
    const json buttons = session.eval("main", "return window.__MORADUNE_CONFIG__.windowButtons;");
    const std::string side = buttons["side"];
    if (side == "none") return;
    const int width = buttons["width"];
    const Area window = on_screen(session.display(), main_window);
    const Area strip{side == "left" ? window.x : window.x + window.width - width, window.y, width, 38};
    session.eval("main",
                 "document.documentElement.setAttribute('data-theme', 'moradune-dark');"
                 "await new Promise(r => setTimeout(r, 500));");
    const Screenshot dark = grab_screen(session.display(), strip);
    EXPECT_LT(mean_luminance(dark), 0.2) << name << ": the window buttons stayed light in the dark theme";
    if (testing::Test::HasFailure()) dark.save(shot_path(name + "-dark-buttons"));
    // Without a compositor GTK paints the edge round the document (its border and resize ring)
    // opaque in the theme's colours; with one that ring is a shadow over the desktop.
    const int inset = session.eval("main", "return (await window.__MORADUNE_SHELL__.op('webview.position')).x;");
    if (!composited && inset > 0) {
        const Screenshot edge =
            grab_screen(session.display(), {window.x, window.y + window.height / 2 - 50, inset, 100});
        EXPECT_LT(mean_luminance(edge), 0.25) << name << ": the window's edge stayed light in the dark theme";
        if (testing::Test::HasFailure()) edge.save(shot_path(name + "-dark-edge"));
    }

    session.eval("main",
                 "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '設定').click();");
    wait_in(session, "main", "document.querySelector('.settings__close')");
    session.eval("main", "await new Promise(r => setTimeout(r, 400));");
    const json close = session.eval("main",
                                    "const r = document.querySelector('.settings__close').getBoundingClientRect();"
                                    "return [r.left, r.top, r.right, r.bottom, innerWidth];");
    const double left = side == "left" ? 0 : close[4].get<double>() - width;
    const double right = side == "left" ? width : close[4].get<double>();
    const bool overlaps =
        close[0].get<double>() < right && close[2].get<double>() > left && close[1].get<double>() < 38;
    EXPECT_FALSE(overlaps) << name << ": the settings dialog's close button lies under the window buttons " << close;
    session.eval("main",
                 "document.querySelector('.settings__close').click();"
                 "while (document.querySelector('.settings__close')) await new Promise(r => setTimeout(r, 20));"
                 "document.documentElement.setAttribute('data-theme', 'moradune-light');");
}

std::string param_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

class OnWindowManager : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(OnWindowManager, CapturesASelectionFromAnotherApplication) {
    const WindowManagerKind& kind = window_manager(GetParam());
    DesktopSession session;
    WindowManager wm(session, kind);
    const std::string opened = register_url_recorder(session);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true)) << session.program_log();
    session.wait_loaded("main");
    session.wait_loaded("quick");
    const Window main_window = session.windows()["Moradune"].id;

    // Another application has the keyboard while the sign-in finishes in the browser: the
    // planner comes to the front when it does.
    const std::string selected = "Write the quarterly";
    SelectionOwner editor(session.env().at("DISPLAY"), selected);
    editor.take_focus_and_selection();
    ASSERT_EQ(sign_in_with_new_account(session, opened, kind.name + "@example.com"), "") << session.program_log();
    EXPECT_TRUE(eventually([&] { return has_focus(session.display(), main_window); })) << "the planner stayed behind";

    expect_frame_follows_dark_theme(session, main_window, kind.composites, kind.name);

    editor.take_focus_and_selection();
    ASSERT_TRUE(eventually([&] { return has_focus(session.display(), editor.window()); }));
    std::this_thread::sleep_for(300ms);
    const Screenshot without = grab_screen(session.display(), {0, 0, 1280, 800});
    const size_t mark = session.map_mark();
    press_shortcut(session, kShortcut);
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    wait_in(session, "quick",
            kInput + " && " + kInput + ".value === " + json(selected).dump() +
                " && document.activeElement === " + kInput + " && document.hasFocus()");
    std::this_thread::sleep_for(300ms);
    const Area panel = expect_drawn_right(session, without, kind.composites, kind.name);
    // No window-manager menu, launcher or other program answered the press.
    for (const std::string& mapped : session.maps_since(mark)) EXPECT_EQ(mapped.rfind("Moradune", 0), 0u) << mapped;
    EXPECT_EQ(editor.key_presses(), 0);

    type_text(session, " report");
    wait_in(session, "quick", kInput + ".value.endsWith('report')");
    press_keys(session.display(), {}, "Return");
    EXPECT_TRUE(wait_for_task(session, selected + " report")) << session.program_log();
    EXPECT_TRUE(session.wait_for("Moradune quick", false));
    EXPECT_TRUE(eventually([&] { return has_focus(session.display(), editor.window()); }))
        << "the keyboard did not come back";
    expect_gone(session, without, panel, kind.name);
    EXPECT_EQ(editor.key_presses(), 0);
}

TEST_P(OnWindowManager, ClosingThroughTheWindowManagerHidesAndReopensInPlace) {
    const WindowManagerKind& kind = window_manager(GetParam());
    DesktopSession session;
    WindowManager wm(session, kind);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");
    session.eval("main",
                 "while (!document.querySelector('[data-testid=sign-in-card] button'))"
                 "  await new Promise(r => setTimeout(r, 20));"
                 "await new Promise(r => setTimeout(r, 100));"
                 "await window.__MORADUNE_SHELL__.invoke('set_auth_state', {authenticated: true});");
    SelectionOwner editor(session.env().at("DISPLAY"), "Call the bank");

    // Alt+F4 on the panel: hidden, not destroyed; the next press opens it again, working.
    for (int round = 0; round < 2; ++round) {
        editor.take_focus_and_selection();
        press_shortcut(session, kShortcut);
        ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
        wait_in(session, "quick", kInput + " && " + kInput + ".value === 'Call the bank' && document.hasFocus()");
        press_keys(session.display(), {"Alt_L"}, "F4");
        ASSERT_TRUE(session.wait_for("Moradune quick", false)) << kind.name << " did not close the panel on Alt+F4";
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(program.running()) << session.program_log();
        ASSERT_TRUE(session.windows().count("Moradune quick"));
    }
    // The guide window the same way, through the window manager's close request.
    session.eval("quick", "await window.__MORADUNE_SHELL__.invoke('show_guides');");
    ASSERT_TRUE(session.wait_for("Moradune guides", true));
    send_close_request(session.display(), session.windows()["Moradune guides"].id);
    ASSERT_TRUE(session.wait_for("Moradune guides", false));
    session.eval("quick", "await window.__MORADUNE_SHELL__.invoke('show_guides');");
    EXPECT_TRUE(session.wait_for("Moradune guides", true));
    session.eval("quick", "await window.__MORADUNE_SHELL__.invoke('hide_guides');");

    // The main window: moved, closed, opened by a second launch, back at the same place.
    const Window main_window = session.windows()["Moradune"].id;
    session.eval("main", "await window.__MORADUNE_SHELL__.op('window.setPosition', {x: 150, y: 40});");
    // (The client sits inside GTK's own frame extents, a few pixels off the position asked for.)
    ASSERT_TRUE(eventually([&] { return on_screen(session.display(), main_window).x >= 120; }));
    std::this_thread::sleep_for(300ms);
    const Area before = on_screen(session.display(), main_window);
    send_close_request(session.display(), main_window);
    ASSERT_TRUE(session.wait_for("Moradune", false));
    Process second(std::vector<std::string>{MORADUNE_BINARY}, session.env());
    EXPECT_EQ(second.wait(30s), std::optional<int>(0));
    ASSERT_TRUE(session.wait_for("Moradune", true));
    std::this_thread::sleep_for(500ms);
    const Area after = on_screen(session.display(), main_window);
    EXPECT_EQ(std::make_pair(after.x, after.y), std::make_pair(before.x, before.y));
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnWindowManager, testing::Values("openbox", "xfwm4", "mutter", "kwin"), param_name);

namespace {

// Signed in as far as the shortcut cares (no account: nothing is stored).
void report_signed_in(DesktopSession& session) {
    session.eval("main",
                 "while (!document.querySelector('[data-testid=sign-in-card] button'))"
                 "  await new Promise(r => setTimeout(r, 20));"
                 "await new Promise(r => setTimeout(r, 100));"
                 "await window.__MORADUNE_SHELL__.invoke('set_auth_state', {authenticated: true});");
}

// One round: the panel opened over the editor, looked at, and closed with the shortcut.
void open_look_and_close(DesktopSession& session, SelectionOwner& editor, bool composited, const std::string& name) {
    editor.take_focus_and_selection();
    std::this_thread::sleep_for(300ms);
    const Screenshot without = grab_screen(session.display(), {0, 0, 1280, 800});
    press_shortcut(session, kShortcut);
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    wait_in(session, "quick", kInput + " && " + kInput + ".value === 'Water the plants' && document.hasFocus()");
    std::this_thread::sleep_for(400ms);
    const Area panel = expect_drawn_right(session, without, composited, name);
    press_shortcut(session, kShortcut);
    ASSERT_TRUE(session.wait_for("Moradune quick", false));
    expect_gone(session, without, panel, name);
}

}  // namespace

TEST(OnOpenbox, FollowsACompositorThatStartsAndStops) {
    DesktopSession session;
    WindowManager wm(session, window_manager("openbox"));
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");
    report_signed_in(session);
    // Only the backdrop's pattern behind the panel: nothing else on the screen moves.
    session.close_window(session.windows()["Moradune"].id);
    ASSERT_TRUE(session.wait_for("Moradune", false));
    Backdrop backdrop(session.env().at("DISPLAY"));
    SelectionOwner editor(session.env().at("DISPLAY"), "Water the plants");

    open_look_and_close(session, editor, false, "openbox-plain");
    Compositor compositor(session);
    ASSERT_TRUE(session.wait_for_log("compositor started")) << session.program_log();
    open_look_and_close(session, editor, true, "openbox-xcompmgr");
    compositor.stop();
    ASSERT_TRUE(session.wait_for_log("compositor stopped")) << session.program_log();
    open_look_and_close(session, editor, false, "openbox-after-xcompmgr");
}

namespace {

bool installed(const std::string& path) { return std::filesystem::exists(path); }

// Mozc refuses to run as root (and fcitx5 only talks to a Mozc server of its own user): run as
// root, the suite starts the input method as this ordinary user, whom the session bus admits.
std::string input_method_user() { return getuid() == 0 ? "nobody" : ""; }

// fcitx5 with Mozc as the session's input method, its candidate window included.
class InputMethod {
public:
    explicit InputMethod(DesktopSession& session) : session_(session) {
        for (const char* needed : {"/usr/bin/fcitx5", "/usr/bin/fcitx5-remote", "/usr/lib/mozc/mozc_server",
                                   "/usr/lib/x86_64-linux-gnu/fcitx5/fcitx5-mozc.so",
                                   "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-fcitx5.so"})
            if (!installed(needed))
                throw std::runtime_error(
                    std::string(needed) +
                    " is missing: the input-method test needs fcitx5, fcitx5-mozc and fcitx5-frontend-gtk3");
        char pattern[] = "/tmp/moradune-ime-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        const std::string config = home_ + "/config/fcitx5";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(home_ + "/runtime");
        std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
        std::ofstream(config + "/profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=mozc\n\n"
                                              "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                              "[Groups/0/Items/1]\nName=mozc\nLayout=\n\n[GroupOrder]\n0=Default\n";
        // Mozc is on in every new input context; the reading stays in the line (the client draws
        // it) while the candidates show in fcitx5's own window.
        std::ofstream(config + "/config")
            << "[Behavior]\nActiveByDefault=True\nShareInputState=All\nPreeditEnabledByDefault=True\n";
        auto env = session.env();
        env["HOME"] = home_;
        env["XDG_CONFIG_HOME"] = home_ + "/config";
        env["XDG_DATA_HOME"] = home_ + "/data";
        env["XDG_CACHE_HOME"] = home_ + "/cache";
        env["XDG_RUNTIME_DIR"] = home_ + "/runtime";
        std::vector<std::string> argv{"fcitx5", "--disable=wayland,waylandim,notificationitem,kimpanel", "-r"};
        if (const std::string user = input_method_user(); !user.empty()) {
            std::filesystem::permissions(home_,
                                         std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
            Process chown({"chown", "-R", user, home_}, session.env());
            if (chown.wait(10s) != 0) throw std::runtime_error("cannot give " + home_ + " to " + user);
            argv.insert(argv.begin(), {"runuser", "-p", "-u", user, "--"});
        }
        const int log =
            ::open((session.home() + "/fcitx5.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        process_ = Process(argv, env, log, log);
        ::close(log);
        // Asked before it owns its name, the bus would start a second fcitx5 of its own (as root).
        const bool named = eventually(
            [&] {
                return output_of({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                  "string:org.fcitx.Fcitx5"})
                           .find("boolean true") != std::string::npos;
            },
            20s);
        if (!named || !eventually([&] { return state() >= 1; }, 10s)) throw std::runtime_error("fcitx5 never answered");
    }

    ~InputMethod() {
        process_.kill_now();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // fcitx5-remote's answer: 0 off, 1 inactive, 2 active in the focused input context.
    int state() {
        int value = -1;
        std::istringstream(output_of({"fcitx5-remote"})) >> value;
        return value;
    }

    static std::map<std::string, std::string> program_env() {
        return {{"GTK_IM_MODULE", "fcitx"}, {"XMODIFIERS", "@im=fcitx"}, {"QT_IM_MODULE", "fcitx"}};
    }

private:
    std::string output_of(const std::vector<std::string>& argv) {
        const std::string out = home_ + "/answer";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Process process(argv, session_.env(), fd, fd);
        ::close(fd);
        process.wait(10s);
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    DesktopSession& session_;
    std::string home_;
    Process process_;
};

// Where fcitx5 shows its candidates: a mapped top-level window of its class.
std::optional<Area> candidate_window(Display* display) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Area> found;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) continue;
        const std::string klass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (klass.find("cx5") != std::string::npos || klass.find("citx") != std::string::npos)
            found = Area{attributes.x, attributes.y, attributes.width, attributes.height};
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

TEST(OnOpenbox, TypesJapaneseThroughAnInputMethodInThePanel) {
    DesktopSession session(SessionOptions{true, input_method_user()});
    WindowManager wm(session, window_manager("openbox"));
    InputMethod ime(session);
    const std::string opened = register_url_recorder(session);
    Process program = session.launch({}, InputMethod::program_env());
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");
    ASSERT_EQ(sign_in_with_new_account(session, opened, "ime@example.com"), "") << session.program_log();

    SelectionOwner editor(session.env().at("DISPLAY"), "Call the bank");
    editor.take_focus_and_selection();
    press_shortcut(session, kShortcut);
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    wait_in(session, "quick", kInput + " && " + kInput + ".value === 'Call the bank' && document.hasFocus()");
    ASSERT_TRUE(eventually([&] { return ime.state() == 2; })) << "fcitx5 did not turn on in the panel";

    // A space of the input method's own (full width in Mozc's hiragana mode) parts the date word
    // from the title, then the reading.
    type_text(session, " asita");
    // The reading is composed in the line; the candidates show next to the caret.
    wait_in(session, "quick", kInput + ".value.endsWith('あした')");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(eventually([&] { return candidate_window(session.display()).has_value(); }))
        << "no candidate window (fcitx5 log: " << session.home() << "/fcitx5.log)";
    const Window quick = session.windows()["Moradune quick"].id;
    const Area panel = on_screen(session.display(), quick);
    // The caret after the reading: the line's start, its padding and the composed text's width.
    const json caret =
        session.eval("quick", "const input = " + kInput +
                                  "; const r = input.getBoundingClientRect(); const style = getComputedStyle(input);"
                                  "const context = document.createElement('canvas').getContext('2d'); context.font = "
                                  "style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;"
                                  "const width = context.measureText(input.value.slice(0, input.selectionEnd)).width;"
                                  "return [r.left + parseFloat(style.paddingLeft) + width - input.scrollLeft, r.top, "
                                  "r.bottom, input.value];");
    const Area candidates = *candidate_window(session.display());
    const int caret_x = panel.x + int(caret[0].get<double>());
    EXPECT_GE(candidates.x, caret_x - 24) << caret;
    EXPECT_LE(candidates.x, caret_x + 24) << caret;
    EXPECT_GE(candidates.y, panel.y + int(caret[1].get<double>())) << caret;
    EXPECT_LE(candidates.y, panel.y + int(caret[2].get<double>()) + 40) << caret;

    press_keys(session.display(), {}, "space");  // converts あした
    std::this_thread::sleep_for(300ms);
    press_keys(session.display(), {}, "Return");  // commits the conversion, submits nothing
    wait_in(session, "quick", "/^Call the bank[ \\u3000]明日$/.test(" + kInput + ".value)");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(session.windows()["Moradune quick"].mapped) << "Enter during composition submitted";
    press_keys(session.display(), {}, "Return");  // now it submits
    const auto task = wait_for_task(session, "Call the bank");
    ASSERT_TRUE(task) << session.program_log();
    EXPECT_GT(task->scheduled_start, 0);
    EXPECT_TRUE(session.wait_for("Moradune quick", false));
}
