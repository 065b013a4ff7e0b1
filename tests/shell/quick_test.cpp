// The quick panel's placement and toggling, against the fake.
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "quick/quick_entry.hpp"
#include "quick/quick_panel.hpp"

using namespace moradune::shell::quick;
using moradune::testing::FakeMainQueue;
using moradune::testing::FakeWindows;
namespace p = moradune::shell::platform;

namespace {

// The screens meet at x = 3024 and the right one starts 200 above the left, so valid coordinates
// can be negative and a window can lie across both. The right screen spans x 3024 to 6864 and y
// -200 to 1960.
const p::Monitor kLeft{"Built-in Display", {0, 0, 3024, 1964}, 2, true};
const p::Monitor kRight{"DELL U2720Q", {3024, -200, 3840, 2160}, 1, false};
const p::Size kPanel{1440, 480};

}  // namespace

// The key joins name, size and origin, so a position stored under it stops matching once the
// screen changes resolution or is arranged elsewhere. An empty name still gives a key, made of
// size and origin alone.
TEST(QuickPanel, MonitorKeys) {
    EXPECT_EQ(monitor_key(kLeft), "Built-in Display|3024x1964|0,0");
    EXPECT_EQ(monitor_key(kRight), "DELL U2720Q|3840x2160|3024,-200");
    EXPECT_EQ(monitor_key({"", {-1920, 0, 1920, 1080}, 1, false}), "|1920x1080|-1920,0");
}

TEST(QuickPanel, Placement) {
    const std::vector<p::Monitor> both{kLeft, kRight};
    // This position fits: 5000 + 1440 = 6440 is within the right edge 6864, and 1400 + 480 = 1880
    // is within the bottom edge 1960. From x = 5500 the panel would end at 6940, past the edge.
    const QuickPos on_right{monitor_key(kRight), 5000, 1400};
    struct Case {
        const char* what;
        std::optional<QuickPos> remembered;
        std::vector<p::Monitor> monitors;
        std::optional<p::Point> cursor;
        std::optional<p::Point> expected;
    };
    // A remembered position beats the cursor when its key matches and the whole panel fits.
    // Otherwise the panel is centred on the cursor's screen, else the primary, else the first
    // listed. On the left screen that gives (3024 - 1440) / 2 = 792 and (1964 - 480) / 2 = 742. On
    // the 1001-pixel screen the panel is wider than the screen, and -439 / 2 truncates toward zero
    // to -219.
    const std::vector<Case> cases = {
        {"remembered on the same screen", on_right, both, p::Point{10, 10}, p::Point{5000, 1400}},
        {"remembered rectangle must fit whole", QuickPos{on_right.monitor_key, 5500, 1400}, both, p::Point{10, 10},
         p::Point{(3024 - 1440) / 2, (1964 - 480) / 2}},
        {"the screen changed resolution", QuickPos{"DELL U2720Q|2560x1440|3024,-200", 5000, 1400}, both,
         p::Point{4000, 100}, p::Point{3024 + (3840 - 1440) / 2, -200 + (2160 - 480) / 2}},
        {"unplugged: the cursor's screen", on_right, {kLeft}, p::Point{100, 100}, p::Point{792, 742}},
        {"no cursor: the primary", std::nullopt, {kRight, kLeft}, std::nullopt, p::Point{792, 742}},
        {"cursor off every screen, no primary: the first",
         std::nullopt,
         {p::Monitor{"a", {0, 0, 1001, 1001}, 1, false}},
         p::Point{-5, -5},
         p::Point{-219, 260}},
        {"no monitors", on_right, {}, p::Point{0, 0}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quick_placement(c.remembered, kPanel, c.monitors, c.cursor), c.expected) << c.what;

    EXPECT_EQ(position_to_remember({5000, 1400, 1440, 480}, both), on_right);
    // Touching the edges still counts as inside: a window exactly as large as its screen is
    // remembered.
    EXPECT_EQ(position_to_remember({0, 0, 3024, 1964}, both), (QuickPos{monitor_key(kLeft), 0, 0}));
    EXPECT_EQ(position_to_remember({2500, 100, 1440, 480}, both), std::nullopt);  // straddles
}

namespace {

struct PanelRig {
    PanelRig() {
        windows.windows["quick"] = {true, false, false, {0, 0, kPanel.width, kPanel.height}};
        windows.windows["guides"] = {true, false, false, {0, 0, 1440, 1600}};
        windows.monitor_list = {kLeft, kRight};
        // The cursor is on the right screen, which is not the primary, so centring there shows
        // that the cursor decided.
        windows.cursor_at = p::Point{4000, 500};
    }
    FakeWindows windows;
    FakeMainQueue main;
    std::optional<std::string> selection = "Buy milk";
    int reads = 0;
    std::vector<std::string> log;  // "prefill:<text>" and "shown", in order
    // Declared last because it is built from windows and main, and its callbacks use reads,
    // selection and log; those must exist before it and outlive it.
    QuickPanel panel{windows, main,
                     [this] {
                         ++reads;
                         return selection;
                     },
                     [this](std::string_view event, const std::optional<std::string>& payload, std::string_view label) {
                         // An entry reads event>label:payload, for example
                         // "quick-prefill>quick:Buy milk". An absent payload is written as "null".
                         log.push_back(std::string(event) + ">" + std::string(label) + ":" + payload.value_or("null"));
                     }};
    bool quick_visible() { return windows.windows["quick"].visible; }
};

}  // namespace

TEST(QuickPanel, ToggleOpensWithThePrefillAndClosesWithoutReading) {
    PanelRig rig;
    rig.panel.toggle_quick();  // signed out: nothing at all
    EXPECT_FALSE(rig.main.run_next(std::chrono::milliseconds(50)));
    EXPECT_EQ(rig.reads, 0);

    rig.panel.set_authenticated(true);
    rig.panel.toggle_quick();
    // Opening is completed by a task on the main queue, so the event and the window can be checked
    // only after run_next has run it.
    ASSERT_TRUE(rig.main.run_next());
    EXPECT_EQ(rig.log, std::vector<std::string>{"quick-prefill>quick:Buy milk"});
    EXPECT_TRUE(rig.quick_visible());  // shown right after the event
    ASSERT_EQ(rig.windows.shown.size(), 1u);
    EXPECT_EQ(rig.windows.shown[0].second, p::Activation::TakeFocus);
    // Centred on the screen under the cursor.
    EXPECT_EQ(rig.windows.windows["quick"].rect.x, 3024 + (3840 - 1440) / 2);
    // With the cursor at (4000, 500) the expected origin is (4224, 640).
    EXPECT_EQ(rig.windows.windows["quick"].rect.y, -200 + (2160 - 480) / 2);

    // Closing takes effect within the call; no queued task has to run first.
    rig.panel.toggle_quick();
    EXPECT_FALSE(rig.quick_visible());
    EXPECT_EQ(rig.reads, 1);  // hiding reads nothing

    // With nothing selected the event is still sent, with a null payload, so the page hears of
    // this opening too.
    rig.selection.reset();
    rig.panel.toggle_quick();
    ASSERT_TRUE(rig.main.run_next());
    EXPECT_EQ(rig.log.back(), "quick-prefill>quick:null");
}

TEST(QuickPanel, RemembersWhereItWasLeft) {
    PanelRig rig;
    rig.panel.set_authenticated(true);
    rig.windows.windows["quick"].rect = {5000, 1400, kPanel.width, kPanel.height};
    rig.panel.remember_quick_position();
    EXPECT_EQ(rig.panel.remembered(), (QuickPos{monitor_key(kRight), 5000, 1400}));
    // Moved away first, so that finding x = 5000 again proves show_quick placed the window.
    rig.windows.windows["quick"].rect.x = 0;
    rig.panel.show_quick();
    EXPECT_EQ(rig.windows.windows["quick"].rect.x, 5000);

    // Left across two screens: forgotten, the next opening centres again.
    rig.windows.windows["quick"].rect = {2500, 100, kPanel.width, kPanel.height};
    rig.panel.remember_quick_position();
    EXPECT_EQ(rig.panel.remembered(), std::nullopt);
    // The cursor moves to the left screen, so the expected x = 792 can come neither from the old
    // position nor from centring on the right screen.
    rig.windows.cursor_at = p::Point{10, 10};
    rig.panel.show_quick();
    EXPECT_EQ(rig.windows.windows["quick"].rect.x, (3024 - 1440) / 2);
}

TEST(QuickPanel, GuidesNeverTakeFocusAndOrdinaryWindowsIgnoreTheMouse) {
    PanelRig rig;
    rig.panel.show_guides();
    EXPECT_TRUE(rig.windows.windows["guides"].visible);
    EXPECT_EQ(rig.windows.shown.back(), (std::pair<std::string, p::Activation>{"guides", p::Activation::KeepFocus}));
    EXPECT_FALSE(rig.windows.windows["guides"].ignores_mouse);  // the panel does it itself
    rig.panel.hide_guides();
    EXPECT_FALSE(rig.windows.windows["guides"].visible);

    // An ordinary window has no panel behaviour to let clicks through, so here show_guides itself
    // must set the mouse to be ignored.
    rig.windows.windows["guides"].panel = false;
    rig.panel.show_guides();
    EXPECT_TRUE(rig.windows.windows["guides"].ignores_mouse);
}

// `moradune --quick-entry`: a request before the main document has answered waits for it; a
// signed-out user is shown the sign-in screen instead of a panel that could store nothing.
TEST(QuickEntry, WaitsForTheSignInAnswerAndPassesTheTokenOn) {
    PanelRig rig;
    int sign_in_shown = 0;
    QuickEntry entry(rig.panel, rig.windows, [&] { ++sign_in_shown; });

    entry.request("launcher-1_TIME4242");
    // The sign-in state is still unknown, so the request is held: no task is queued.
    EXPECT_FALSE(rig.main.run_next(std::chrono::milliseconds(50)));
    rig.panel.set_authenticated(true);
    // This call carries no answer itself. The state must already be set on the panel when it
    // releases the waiting request.
    entry.sign_in_known();
    ASSERT_TRUE(rig.main.run_next());
    EXPECT_TRUE(rig.quick_visible());
    EXPECT_EQ(rig.windows.activation_tokens["quick"], "launcher-1_TIME4242");
    EXPECT_EQ(rig.log, std::vector<std::string>{"quick-prefill>quick:Buy milk"});

    // The second call hides; a hidden panel keeps the token it last had.
    entry.request("launcher-2_TIME4300");
    EXPECT_FALSE(rig.quick_visible());
    EXPECT_EQ(rig.windows.activation_tokens["quick"], "launcher-1_TIME4242");
    entry.sign_in_known();  // a later answer does not repeat a fulfilled request
    EXPECT_FALSE(rig.main.run_next(std::chrono::milliseconds(50)));

    // The answer is known by now, so the next request is decided at once instead of waiting for
    // sign_in_known.
    rig.panel.set_authenticated(false);
    entry.request("");
    EXPECT_EQ(sign_in_shown, 1);
    EXPECT_FALSE(rig.main.run_next(std::chrono::milliseconds(50)));
    EXPECT_FALSE(rig.quick_visible());
    // Only the first request read the selection; neither hiding nor the signed-out request did.
    EXPECT_EQ(rig.reads, 1);
}
