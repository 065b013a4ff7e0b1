// The shortcut text, the event tap's decisions and the shortcut manager, against the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/shell_log.hpp"
#include "fake_platform.hpp"
#include "hotkey/hotkey_tap.hpp"
#include "hotkey/reserved_shortcuts.hpp"
#include "hotkey/shortcut_manager.hpp"
#include "hotkey/shortcut_text.hpp"

using namespace moradune::shell;
using namespace moradune::shell::hotkey;
using namespace std::chrono_literals;
using moradune::testing::FakeKeyObserver;
using moradune::testing::FakeMainQueue;
using moradune::testing::FakeShortcutService;
using platform::KeyCombo;
using platform::KeyDecision;
using platform::KeyStroke;
namespace p = moradune::shell::platform;

namespace {

constexpr int64_t kSpace = 49, kK = 40, kReturn = 36;
constexpr uint64_t kCtrlAlt = p::kControl | p::kOption;  // of the default shortcut

// Collects log lines for the duration of a test.
class LogCapture {
public:
    LogCapture() {
        // The lock is needed because the tap also logs from its own thread while the test counts.
        moradune::server::log::set_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // The sink holds this, so it has to go before lines_ and mutex_ are destroyed.
    ~LogCapture() { moradune::server::log::reset_sink(); }
    int count(const std::string& fragment) {
        std::lock_guard lock(mutex_);
        int n = 0;
        // Each matching line adds one, however often the fragment occurs in it.
        for (const auto& line : lines_) n += line.find(fragment) != std::string::npos;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A tap with its application: events and toggles land in the fake main queue.
struct TapRig {
    // Member order matters: tap is declared last and so destroyed first, while the observer, the
    // queue and the app it was given still exist.
    explicit TapRig(bool trusted = true) : keys(trusted) {}
    FakeKeyObserver keys;
    FakeMainQueue main;
    std::vector<std::pair<std::string, std::optional<std::string>>> events;
    int toggles = 0;
    // The callbacks write to events and toggles, which are declared above and so exist before app
    // does.
    App app{main, [this](std::string_view e, const std::optional<std::string>& p) { events.emplace_back(e, p); },
            [this] { ++toggles; }};
    HotkeyTap tap{keys};

    // Brings the tap to its steady state. The fake reports itself running only after started() has
    // returned, so whatever that call posted is already queued when run_pending() drains it. An
    // ASSERT that fails here leaves start() only, and the test goes on.
    void start() {
        ASSERT_TRUE(tap.ensure_tap(app));
        ASSERT_TRUE(keys.wait_running());
        main.run_pending();
    }
};

}  // namespace

TEST(ShortcutText, ParsesTheTokenRules) {
    struct Case {
        const char* text;
        std::optional<KeyCombo> combo;
    };
    // The rows fit one rule: a token that is not a modifier replaces the key found so far, even
    // when it is unknown or empty. So Cmd+K+Foo ends without a key, Cmd++K ends with K, and
    // Cmd+Shift+ ends on the empty token. Names are case-sensitive and spaces are not trimmed. K
    // alone and Alt alone both fail, since a key and a modifier are both required.
    const std::vector<Case> cases = {
        {"Alt+Space", KeyCombo{kSpace, p::kOption}},
        {"Option+Space", KeyCombo{kSpace, p::kOption}},
        {"Cmd+Shift+K", KeyCombo{kK, p::kCommand | p::kShift}},
        {"Command+Control+Shift+F20", KeyCombo{90, p::kCommand | p::kControl | p::kShift}},
        {"Super+`", KeyCombo{50, p::kCommand}},
        {"Ctrl+\\", KeyCombo{42, p::kControl}},
        {"Ctrl+Ctrl+Ctrl+K", KeyCombo{kK, p::kControl}},         // repeats are harmless
        {"Cmd+K+Shift", KeyCombo{kK, p::kCommand | p::kShift}},  // a modifier does not clear the key
        {"Cmd+Foo+K", KeyCombo{kK, p::kCommand}},                // the last key token counts
        {"Cmd+K+Foo", std::nullopt},
        {"Cmd+Shift+", std::nullopt},
        {"cmd+k", std::nullopt},
        {"Cmd+k", std::nullopt},
        {"K", std::nullopt},
        {"Alt", std::nullopt},
        {"Cmd+Return", std::nullopt},
        {"Cmd+F21", std::nullopt},
        {"Cmd++K", KeyCombo{kK, p::kCommand}},
        {"", std::nullopt},
        {"Alt + Space", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_shortcut(c.text), c.combo) << c.text;
}

TEST(ShortcutText, RecorderOrderAndTableBothWays) {
    // The written order is Ctrl, Alt, Shift, Super, whatever the order of the flags. kCommand is
    // written as Super although the parser also reads Cmd and Command.
    EXPECT_EQ(shortcut_text({kK, p::kShift | p::kCommand}), "Shift+Super+K");
    EXPECT_EQ(shortcut_text({kSpace, p::kControl}), "Ctrl+Space");
    EXPECT_EQ(shortcut_text({0, p::kShift | p::kOption | p::kControl | p::kCommand}), "Ctrl+Alt+Shift+Super+A");
    // A key without a name in the table gives an empty text, not a text with only the modifiers.
    EXPECT_EQ(shortcut_text({kReturn, p::kCommand}), "");
    for (const char* name :
         {"A", "Z", "0", "9", "Space", "F1", "F20", "'", ",", "-", ".", "/", ";", "=", "[", "\\", "]", "`"}) {
        const auto code = key_code(name);
        // Asserted, not expected, because the next line dereferences the code.
        ASSERT_TRUE(code) << name;
        EXPECT_EQ(key_name(*code), name);
    }
}

TEST(HotkeyTap, DecidesEveryPress) {
    TapRig rig;
    rig.start();
    struct Case {
        const char* what;
        bool recording;
        KeyStroke press;
        KeyDecision decision;
        int toggles;
        std::optional<std::string> event;  // name of the event emitted, if any
        std::optional<std::string> payload;
        bool still_recording;
    };
    // Outside recording, the modifiers must match exactly: one too many or one too few lets the
    // press through. While recording, only a usable combination or a plain Escape is swallowed and
    // ends the recording; other presses pass and it goes on.
    const std::vector<Case> cases = {
        {"the target", false, {kSpace, kCtrlAlt}, KeyDecision::Swallow, 1, {}, {}, false},
        {"extra modifier defeats", false, {kSpace, kCtrlAlt | p::kShift}, KeyDecision::Pass, 0, {}, {}, false},
        {"missing modifier defeats", false, {kSpace, p::kOption}, KeyDecision::Pass, 0, {}, {}, false},
        {"other key", false, {kK, p::kOption}, KeyDecision::Pass, 0, {}, {}, false},
        {"recording: plain K goes on", true, {kK, 0}, KeyDecision::Pass, 0, {}, {}, true},
        {"recording: Super+Shift+K",
         true,
         {kK, p::kCommand | p::kShift},
         KeyDecision::Swallow,
         0,
         "shortcut-recorded",
         "Shift+Super+K",
         false},
        {"recording: Cmd+Return is not a key", true, {kReturn, p::kCommand}, KeyDecision::Pass, 0, {}, {}, true},
        {"recording: unknown key", true, {p::kOtherKey, p::kControl}, KeyDecision::Pass, 0, {}, {}, true},
        {"recording: Shift+Escape goes on", true, {p::kEscapeKey, p::kShift}, KeyDecision::Pass, 0, {}, {}, true},
        {"recording: Escape cancels",
         true,
         {p::kEscapeKey, 0},
         KeyDecision::Swallow,
         0,
         "shortcut-record-cancelled",
         {},
         false},
        {"recording: the target is recorded, not matched",
         true,
         {kSpace, kCtrlAlt},
         KeyDecision::Swallow,
         0,
         "shortcut-recorded",
         "Ctrl+Alt+Space",
         false},
    };
    // All rows share one rig, so what the previous row collected is cleared first.
    for (const Case& c : cases) {
        rig.events.clear();
        rig.toggles = 0;
        if (c.recording) {
            ASSERT_EQ(rig.tap.begin_shortcut_record(rig.app), std::nullopt);
        }
        // The fake's run() never calls the callback it is given, so the test plays the event
        // source and calls the tap directly.
        EXPECT_EQ(rig.tap.tap_callback(c.press), c.decision) << c.what;
        // What the press queued has to run before the toggles and events are looked at.
        rig.main.run_pending();
        EXPECT_EQ(rig.toggles, c.toggles) << c.what;
        EXPECT_EQ(rig.tap.recording(), c.still_recording) << c.what;
        if (c.event) {
            // Guards the index below, and shows that the press caused one event and no more.
            ASSERT_EQ(rig.events.size(), 1u) << c.what;
            EXPECT_EQ(rig.events[0].first, *c.event) << c.what;
            EXPECT_EQ(rig.events[0].second, c.payload) << c.what;
        } else {
            EXPECT_TRUE(rig.events.empty()) << c.what;
        }
        // Rows such as the plain K leave recording on; without this, the next row would start in
        // the wrong mode.
        rig.tap.cancel_shortcut_record();
    }
}

TEST(HotkeyTap, TargetEnabledFlagAndGrabsFollowTheState) {
    TapRig rig;
    rig.start();
    EXPECT_EQ(rig.keys.held, (KeyCombo{kSpace, kCtrlAlt}));  // held once the observer runs
    ASSERT_EQ(rig.tap.set_shortcut("Cmd+Shift+K"), std::nullopt);
    EXPECT_EQ(rig.keys.held, (KeyCombo{kK, p::kCommand | p::kShift}));
    // Shift is missing, so the new target does not match. This press passes and the full
    // combination on the next line is swallowed.
    EXPECT_EQ(rig.tap.tap_callback({kK, p::kCommand}), KeyDecision::Pass);
    EXPECT_EQ(rig.tap.tap_callback({kK, p::kCommand | p::kShift}), KeyDecision::Swallow);

    // The error repeats the text as given, and a text that fails to parse must not disturb the
    // target or its grab.
    EXPECT_EQ(rig.tap.set_shortcut("Cmd+Shift+"), "invalid shortcut: Cmd+Shift+");
    EXPECT_EQ(rig.keys.held, (KeyCombo{kK, p::kCommand | p::kShift}));  // unchanged

    rig.tap.set_enabled(false);
    // Switching off gives the grab back to other clients as well as ignoring the press.
    EXPECT_EQ(rig.keys.held, std::nullopt);
    EXPECT_EQ(rig.tap.tap_callback({kK, p::kCommand | p::kShift}), KeyDecision::Pass);
    // Recording still works while the target is off, and holds the whole keyboard meanwhile.
    ASSERT_EQ(rig.tap.begin_shortcut_record(rig.app), std::nullopt);
    EXPECT_TRUE(rig.keys.captured);
    // Ctrl+K is swallowed because it is being recorded, not because it is the target, which is
    // still off.
    EXPECT_EQ(rig.tap.tap_callback({kK, p::kControl}), KeyDecision::Swallow);
    rig.main.run_pending();
    // Checked after the queue has run, when the recording has ended and the keyboard must be free
    // again.
    EXPECT_FALSE(rig.keys.captured);
}

TEST(HotkeyTap, OneTapThreadAndRetryAfterFailedCreation) {
    LogCapture logs;
    {
        // Without trust, both entry points are refused up front and the observer is never run.
        // Recording answers the word accessibility, which tells the caller why.
        TapRig untrusted(false);
        EXPECT_FALSE(untrusted.tap.ensure_tap(untrusted.app));
        EXPECT_EQ(untrusted.tap.begin_shortcut_record(untrusted.app), "accessibility");
        EXPECT_EQ(untrusted.keys.runs, 0);
    }
    TapRig rig;
    rig.keys.creatable = false;
    EXPECT_TRUE(rig.tap.ensure_tap(rig.app));  // answers before creation is known
    // The failure shows up on the tap's own thread, so the test polls the log, for about a second
    // at most (200 times 5 ms).
    for (int i = 0; i < 200 && logs.count("CGEventTapCreate に失敗（アクセシビリティ権限が必要）") == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(logs.count("CGEventTapCreate に失敗（アクセシビリティ権限が必要）"), 1);
    EXPECT_FALSE(rig.tap.running());

    // A later request tries again.
    rig.keys.creatable = true;
    // Asks again on each pass, because a request made while the failed thread is still ending may
    // start nothing. The loop stops as soon as the fake is observing, after 400 passes at most.
    for (int i = 0; i < 400 && !rig.keys.wait_running(5ms); ++i) rig.tap.ensure_tap(rig.app);
    // One failed run and one that worked: the repeated requests in the loop must not have added
    // more.
    EXPECT_EQ(rig.keys.runs, 2);

    // Start requests in quick succession, before the first thread runs, make one thread.
    TapRig burst;
    // Each request answers true, also those that find a thread already on its way.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(burst.tap.ensure_tap(burst.app));
    ASSERT_TRUE(burst.keys.wait_running());
    // The tap keeps its own running state apart from the fake's, so it is waited for separately.
    for (int i = 0; i < 200 && !burst.tap.running(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(burst.tap.running());
    EXPECT_EQ(burst.keys.runs, 1);
    // One start line from the retry above and one from this burst. Neither the untrusted tap nor
    // the failed creation may log a start.
    EXPECT_EQ(logs.count("CGEventTap 起動"), 2);
}

namespace {

std::string make_temp_dir() {
    // mkdtemp writes the real name over the X characters, so this has to be a writable array. The
    // returned pointer leads into it and is copied into the string before the array goes away.
    char pattern[] = "/tmp/moradune-shortcut-XXXXXX";
    return mkdtemp(pattern);
}

struct ManagerRig {
    explicit ManagerRig(bool trusted) : tap(trusted) {}
    // The body runs before the members are destroyed, so the folder is removed while the manager
    // still exists.
    ~ManagerRig() { std::filesystem::remove_all(dir); }
    std::string dir = make_temp_dir();
    // Only the temporary folder exists at first, not this one below it, so a new rig starts in the
    // state of a first run without a saved shortcut.
    std::string config = dir + "/config/com.moradune.app";
    TapRig tap;
    FakeShortcutService service;
    // Declared last because it is given the service, the observer, the tap and the app, which must
    // be there before it and outlast it.
    ShortcutManager manager{service, tap.keys, tap.tap, tap.app, config};

    // Tells a missing file (nullopt) from an empty one (empty string), and reads in binary so that
    // line ends compare exactly.
    std::optional<std::string> file() {
        std::ifstream in(config + "/shortcut.txt", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& text) {
        std::filesystem::create_directories(config);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the manager reads it.
        std::ofstream(config + "/shortcut.txt", std::ios::binary) << text;
    }
};

}  // namespace

TEST(ShortcutManager, FileRules) {
    struct Case {
        std::optional<std::string> contents;
        const char* shortcut;
    };
    // White space is trimmed at both ends, and a text that is then empty, or is not UTF-8, falls
    // back to the default. An unparsable text such as cmd+k comes back as it is, so the error
    // appears when it is applied.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "Ctrl+Alt+Space"},
             {"", "Ctrl+Alt+Space"},
             {" \t\n ", "Ctrl+Alt+Space"},
             {"Alt+Space\n", "Alt+Space"},  // an existing file keeps its combination
             {"  Cmd+Shift+K\n", "Cmd+Shift+K"},
             {"\xE3\x80\x80"
              "Ctrl+Space",
              "Ctrl+Space"},                  // ideographic space trimmed
             {"cmd+k", "cmd+k"},              // not tested for validity here
             {"Cmd+\xFF", "Ctrl+Alt+Space"},  // not UTF-8
         }) {
        EXPECT_EQ(shortcut_from_file_text(c.contents), c.shortcut) << c.contents.value_or("(no file)");
    }
    ManagerRig rig(true);
    EXPECT_EQ(rig.manager.load_shortcut(), "Ctrl+Alt+Space");
    rig.write("  Cmd+Shift+K\n");
    EXPECT_EQ(rig.manager.load_shortcut(), "Cmd+Shift+K");

    // Set writes the text exactly, creating the folders; a refused text leaves the file alone.
    std::filesystem::remove_all(rig.dir + "/config");
    // The config folder was just removed, so this call has to create the whole path again.
    EXPECT_EQ(rig.manager.set_global_shortcut("Ctrl+Space"), std::nullopt);
    EXPECT_EQ(rig.file(), "Ctrl+Space");
    EXPECT_EQ(rig.manager.set_global_shortcut("Cmd+Shift+"), "invalid shortcut: Cmd+Shift+");
    EXPECT_EQ(rig.file(), "Ctrl+Space");
    EXPECT_EQ(rig.manager.load_shortcut(), "Ctrl+Space");

    // Without a config folder there is no path to read or write: loading gives the default, and
    // setting still succeeds.
    ShortcutManager nowhere(rig.service, rig.tap.keys, rig.tap.tap, rig.tap.app, std::nullopt);
    EXPECT_EQ(nowhere.shortcut_path(), std::nullopt);
    EXPECT_EQ(nowhere.load_shortcut(), "Ctrl+Alt+Space");
    EXPECT_EQ(nowhere.set_global_shortcut("Cmd+K"), std::nullopt);  // active, just not saved
}

TEST(ShortcutManager, ChoosesTheEngineByTrust) {
    ManagerRig trusted(true);
    // Stands for a registration made before trust was given. It must be gone once the tap takes
    // over, or one press could be answered twice.
    trusted.service.registered = KeyCombo{kSpace, p::kOption};  // left over from before
    EXPECT_EQ(trusted.manager.apply_shortcut("Ctrl+Space"), std::nullopt);
    ASSERT_TRUE(trusted.tap.keys.wait_running());
    trusted.tap.main.run_pending();
    EXPECT_EQ(trusted.service.registered, std::nullopt);
    EXPECT_EQ(trusted.tap.keys.held, (KeyCombo{kSpace, p::kControl}));
    // Refused by its text alone, so the grab of Ctrl+Space must still be there afterwards.
    EXPECT_EQ(trusted.manager.apply_shortcut("cmd+k"), "invalid shortcut: cmd+k");
    EXPECT_EQ(trusted.tap.keys.held, (KeyCombo{kSpace, p::kControl}));

    ManagerRig untrusted(false);
    EXPECT_EQ(untrusted.manager.apply_shortcut("Alt+Space"), std::nullopt);
    EXPECT_EQ(untrusted.service.registered, (KeyCombo{kSpace, p::kOption}));
    // Without trust, the ordinary service does all the work and the observer's thread is never
    // started.
    EXPECT_EQ(untrusted.tap.keys.runs, 0);
    // A refused registration leaves nothing registered; an invalid text keeps the old one.
    untrusted.service.refusals_left = 1;
    EXPECT_EQ(untrusted.manager.apply_shortcut("Cmd+K"), "Cmd+K is taken");
    EXPECT_EQ(untrusted.service.registered, std::nullopt);
    // The single refusal is used up, so the same text is accepted now.
    EXPECT_EQ(untrusted.manager.apply_shortcut("Cmd+K"), std::nullopt);
    EXPECT_EQ(untrusted.manager.apply_shortcut("Cmd+"), "invalid shortcut: Cmd+");
    EXPECT_EQ(untrusted.service.registered, (KeyCombo{kK, p::kCommand}));
    // The press of the ordinary service opens the panel.
    untrusted.service.handler();
    // The queue is not run in between: the service's handler reaches the toggle directly.
    EXPECT_EQ(untrusted.tap.toggles, 1);

    // Granting trust moves the shortcut to the tap.
    untrusted.tap.keys.prompt_grants = true;
    // The fake's prompt turns trusted_now on, so the manager finds trust granted within the same
    // call.
    EXPECT_TRUE(untrusted.manager.request_accessibility());
    ASSERT_TRUE(untrusted.tap.keys.wait_running());
    untrusted.tap.main.run_pending();
    EXPECT_EQ(untrusted.service.registered, std::nullopt);
    // Cmd+K was applied above but never saved. Changing engines reads the saved text again, and
    // without a file that is the default.
    EXPECT_EQ(untrusted.tap.keys.held, (KeyCombo{kSpace, kCtrlAlt}));  // the saved (default) text
    EXPECT_EQ(untrusted.tap.keys.settings_opened, 0);

    ManagerRig refused(false);
    EXPECT_FALSE(refused.manager.request_accessibility());
    // When the prompt does not bring trust, the user is sent to the settings, once.
    EXPECT_EQ(refused.tap.keys.settings_opened, 1);
}

TEST(ShortcutManager, SuspendAndResume) {
    ManagerRig trusted(true);
    trusted.write("Cmd+Shift+K");
    trusted.manager.apply_shortcut_with_retry(trusted.manager.load_shortcut(), 0);
    ASSERT_TRUE(trusted.tap.keys.wait_running());
    // The grab is taken by work the started tap leaves in the queue, so the queue is run before
    // suspending.
    trusted.tap.main.run_pending();
    trusted.manager.suspend_global_shortcut();
    // Suspending has to do both: release the grab, and let the press through in the tap, as the
    // next line shows.
    EXPECT_EQ(trusted.tap.keys.held, std::nullopt);
    EXPECT_EQ(trusted.tap.tap.tap_callback({kK, p::kCommand | p::kShift}), KeyDecision::Pass);
    trusted.manager.resume_global_shortcut();
    EXPECT_EQ(trusted.tap.keys.held, (KeyCombo{kK, p::kCommand | p::kShift}));

    ManagerRig untrusted(false);
    untrusted.manager.apply_shortcut_with_retry(untrusted.manager.load_shortcut(), 0);
    untrusted.manager.suspend_global_shortcut();
    EXPECT_EQ(untrusted.service.registered, std::nullopt);
    untrusted.manager.resume_global_shortcut();
    // This rig saved nothing, so what comes back is the default combination.
    EXPECT_EQ(untrusted.service.registered, (KeyCombo{kSpace, kCtrlAlt}));
}

TEST(ShortcutManager, RetriesAtStart) {
    LogCapture logs;
    ManagerRig late(false);
    // Attempts one to three are refused and the fourth registers. That makes three delays, and the
    // log calls it the third retry.
    late.service.refusals_left = 3;
    late.manager.apply_shortcut_with_retry("Alt+Space", 0);
    // Runs the queue until a pass finds nothing, so the whole chain of retries is over before the
    // checks.
    while (late.tap.main.run_pending() > 0) {
    }
    // The fake queue records the 500 ms without waiting for them, so the test can check them in no
    // real time.
    EXPECT_EQ(late.tap.main.delays, std::vector<std::chrono::milliseconds>(3, 500ms));
    EXPECT_EQ(late.service.registered, (KeyCombo{kSpace, p::kOption}));
    EXPECT_EQ(logs.count("グローバルショートカット Alt+Space を登録（再試行 3 回目で成功）"), 1);

    ManagerRig never(false);
    never.service.refusals_left = 100;
    never.manager.apply_shortcut_with_retry("Alt+Space", 0);
    while (never.tap.main.run_pending() > 0) {
    }
    EXPECT_EQ(never.tap.main.delays.size(), 10u);  // 11 attempts in all
    // 100 refusals less 11 attempts leaves 89; the ten delays lie between those attempts.
    EXPECT_EQ(never.service.refusals_left, 89);
    // Only giving up is logged, not each refused attempt on the way.
    EXPECT_EQ(logs.count("グローバルショートカット Alt+Space の登録に失敗: Alt+Space is taken"), 1);

    ManagerRig first_time(false);
    first_time.manager.apply_shortcut_with_retry("Alt+Space", 0);
    EXPECT_TRUE(first_time.tap.main.delays.empty());
    // The capture spans all three rigs, so the one line is still the late rig's.
    EXPECT_EQ(logs.count("回目で成功"), 1);  // no record for a first-time success
}

TEST(ReservedShortcuts, TheShippedTableCoversEveryDesktopAndTheDefaultCollidesWithNone) {
    const auto& table = shipped_reserved_table();
    const auto combo = parse_shortcut(kDefaultShortcut);
    // Without this, a default that failed to parse could equal rows that fail to parse too, and
    // the comparison below would mean nothing.
    ASSERT_TRUE(combo);
    for (const ReservedShortcut& row : table)
        EXPECT_NE(parse_shortcut(row.combination), combo) << row.combination << " " << row.owner << " " << row.path;

    // What the derivation must have read: the bindings that made Alt+Space unusable, and the
    // input methods' switches.
    const auto holds = [&](std::string_view combination, std::string_view desktop) {
        // Compares the table's text literally, so a row written with another name for the same
        // modifier would not be found.
        return std::any_of(table.begin(), table.end(), [&](const ReservedShortcut& row) {
            return row.combination == combination && row.desktop == desktop;
        });
    };
    for (const char* desktop : {"GNOME", "KDE", "XFCE", "X-Cinnamon", "MATE", "Openbox"})
        EXPECT_TRUE(holds("Alt+Space", desktop)) << desktop;
    for (const auto& [combination, desktop] :
         std::vector<std::pair<const char*, const char*>>{{"Super+Space", "GNOME"},
                                                          {"Super+Space", "ibus"},
                                                          {"Super+Space", "fcitx5"},
                                                          {"Ctrl+Space", "fcitx5"},
                                                          {"Ctrl+Space", "ibus"},
                                                          {"Alt+`", "ibus"},
                                                          {"Shift+Space", "mozc"},
                                                          {"Alt+F2", "KDE"},
                                                          {"Super+E", "XFCE"}})
        EXPECT_TRUE(holds(combination, desktop)) << combination << " " << desktop;
}

TEST(ReservedShortcuts, ParsesTheTableAndSkipsWhatItCannotUse) {
    // Six rows follow the comment and the header, and only the first two survive. A row is dropped
    // when its combination does not parse, its owner is empty, fields are missing or the bytes are
    // not UTF-8. An empty action alone is allowed.
    const auto rows = parse_reserved_table(
        "# a comment\n"
        "combination\tdesktop\towner\tpackage\tpath\taction\n"
        "Alt+Space\tOpenbox\topenbox\topenbox\t/etc/xdg/openbox/rc.xml\tShowMenu\r\n"
        "Super+Space\tibus\tibus\tibus\t/etc/dconf/db/ibus.d/00-upstream-settings\t\n"  // no action: kept
        "Alt+Tab\tKDE\tkwin\tkwin\tsrc/tabbox/tabbox.cpp:536\t\n"                       // not a shortcut key
        "Ctrl+K\tXFCE\t\txfwm4\t/usr/share/xfwm4/defaults\tx\n"                         // no owner
        "Ctrl+K\tXFCE\txfwm4\n"                                                         // too few fields
        "\xFF\xFE\t\t\t\t\t\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "/etc/xdg/openbox/rc.xml");
    // The row ends in a carriage return and a line feed, and the carriage return must not stay in
    // the last field.
    EXPECT_EQ(rows[0].action, "ShowMenu");
    EXPECT_EQ(rows[1].combination, "Super+Space");
    EXPECT_TRUE(parse_reserved_table("").empty());
}

TEST(ReservedShortcuts, NamesTheSessionFromItsHints) {
    struct Case {
        p::SessionHints hints;
        std::vector<std::string> names;
    };
    // The desktop's own name counts first, taken from a list parted by colons, and the window
    // manager matters when that is empty. Input methods are added after it, and each brings mozc
    // along. The two fcitx hints give one entry, and names unknown to the table, such as sway or
    // xim, give none.
    const std::vector<Case> cases = {
        {{"ubuntu:GNOME", "GNOME Shell", {}}, {"GNOME"}},
        {{"", "Openbox", {}}, {"Openbox"}},  // a bare window manager sets no desktop
        {{"X-Cinnamon", "Mutter (Muffin)", {}}, {"X-Cinnamon"}},
        {{"MATE", "Metacity (Marco)", {}}, {"MATE"}},
        {{"XFCE", "Xfwm4", {"@im=fcitx", "fcitx"}}, {"XFCE", "fcitx5", "mozc"}},
        {{"KDE", "KWin", {"@server=ibus"}}, {"KDE", "ibus", "mozc"}},
        {{"sway", "wlroots wm", {"xim"}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session_names(c.hints), c.names) << c.hints.current_desktop << c.hints.window_manager;

    const auto reserved = reserved_in_session(shipped_reserved_table(), {"Openbox"});
    // all_of is true for an empty range, so the check below would prove nothing without this.
    ASSERT_FALSE(reserved.empty());
    EXPECT_TRUE(
        std::all_of(reserved.begin(), reserved.end(), [](const auto& row) { return row.desktop == "Openbox"; }));
    // The dereference relies on Openbox having a row for Alt+Space, which the test of the shipped
    // table checks.
    EXPECT_EQ(taken_message("Alt+Space", *reservation_of({kSpace, p::kOption}, reserved)),
              "Alt+Space は openbox（Openbox）が使っています");
    // A reservation needs the same modifiers: the row for Alt+Space does not cover Ctrl+Alt+Space.
    EXPECT_EQ(reservation_of({kSpace, kCtrlAlt}, reserved), std::nullopt);
}

TEST(HotkeyTap, LeavesATargetAnotherClientGrabbedFirstToIt) {
    LogCapture logs;
    TapRig rig;
    // Set before start(), because the tap asks for its grab as soon as the observer runs. From
    // then on hold() answers false and held stays empty.
    rig.keys.refuse_hold = true;
    rig.start();
    EXPECT_TRUE(rig.tap.target_taken());
    EXPECT_EQ(
        logs.count("グローバルショートカット Ctrl+Alt+Space は他のアプリケーションが使っています（イベントタップ）"),
        1);
    // The observer still sees the press; the other client has it, so the tap lets it be.
    EXPECT_EQ(rig.tap.tap_callback({kSpace, kCtrlAlt}), KeyDecision::Pass);
    rig.main.run_pending();
    EXPECT_EQ(rig.toggles, 0);

    rig.keys.refuse_hold = false;  // the other client let go; the next change takes the grab
    // Setting the same text again is enough to ask for the grab once more; the target need not
    // change.
    ASSERT_EQ(rig.tap.set_shortcut("Ctrl+Alt+Space"), std::nullopt);
    EXPECT_FALSE(rig.tap.target_taken());
    EXPECT_EQ(rig.tap.tap_callback({kSpace, kCtrlAlt}), KeyDecision::Swallow);
}

TEST(ShortcutManager, RefusesWhatTheRunningDesktopOrInputMethodBinds) {
    LogCapture logs;
    // Both engines must refuse alike, so the same steps run without trust and with it.
    for (const bool trusted : {false, true}) {
        ManagerRig rig(trusted);
        // No desktop name, so Openbox is known by its window manager alone, and fcitx5 by the
        // input method hint.
        rig.service.hints = {"", "Openbox", {"@im=fcitx"}};
        rig.write("Alt+Space\n");  // from before the Linux default: kept, reported
        rig.manager.apply_shortcut_with_retry(rig.manager.load_shortcut(), 0);
        rig.tap.main.run_pending();
        EXPECT_TRUE(rig.tap.main.delays.empty()) << trusted;  // retrying cannot help
        // Neither engine may take the combination, whichever of them is in use.
        EXPECT_EQ(rig.service.registered, std::nullopt);
        EXPECT_EQ(rig.tap.keys.held, std::nullopt);
        const ShortcutStatus status = rig.manager.status();
        // The status still shows the saved text beside the reason, so the user can see what was
        // refused.
        EXPECT_EQ(status.shortcut, "Alt+Space");
        EXPECT_EQ(status.taken, "Alt+Space は openbox（Openbox）が使っています");
        // The status lists what the whole session reserves, not only the row that clashes with the
        // saved text.
        EXPECT_TRUE(std::any_of(status.reserved.begin(), status.reserved.end(), [](const auto& row) {
            return row.combination == "Ctrl+Space" && row.desktop == "fcitx5";
        }));
        EXPECT_FALSE(std::any_of(status.reserved.begin(), status.reserved.end(),
                                 [](const auto& row) { return row.desktop == "GNOME"; }));

        // The input method takes its keys without a grab: only the table tells.
        EXPECT_EQ(rig.manager.set_global_shortcut("Ctrl+Space"), "Ctrl+Space は fcitx5 が使っています");
        // The refused text must not reach the file, which keeps its bytes down to the line end.
        EXPECT_EQ(rig.file(), "Alt+Space\n");
        EXPECT_EQ(rig.manager.set_global_shortcut("Ctrl+Alt+Space"), std::nullopt);
        rig.tap.main.run_pending();
        // Applying a free combination also clears the earlier reason.
        EXPECT_EQ(rig.manager.status().taken, std::nullopt);
        // The tap starts on its own thread, so its grab is checked after waiting and draining the
        // queue; the ordinary service registers within the call.
        if (trusted) {
            ASSERT_TRUE(rig.tap.keys.wait_running());
            rig.tap.main.run_pending();
            EXPECT_EQ(rig.tap.keys.held, (KeyCombo{kSpace, kCtrlAlt}));
        } else {
            EXPECT_EQ(rig.service.registered, (KeyCombo{kSpace, kCtrlAlt}));
        }
    }
    // The log says which program holds it, and where that binding comes from.
    EXPECT_EQ(logs.count("グローバルショートカット Alt+Space は使えません: Alt+Space は "
                         "openbox（Openbox）が使っています（ShowMenu、openbox "
                         "/etc/xdg/openbox/rc.xml）"),
              2);
}

TEST(ShortcutManager, ARefusedGrabKeepsTheSavedShortcutWorking) {
    ManagerRig rig(false);
    rig.write("Ctrl+Alt+Space");
    rig.manager.apply_shortcut_with_retry(rig.manager.load_shortcut(), 0);
    // Set after the saved shortcut is registered, so the refusal meets the new text. Only one is
    // set, which leaves the service free to accept the old combination if it is registered again.
    rig.service.refusals_left = 1;
    EXPECT_EQ(rig.manager.set_global_shortcut("Shift+Super+K"), "Shift+Super+K is taken");
    EXPECT_EQ(rig.service.registered, (KeyCombo{kSpace, kCtrlAlt}));
    // The status speaks of the shortcut in use, which works, and not of the one just refused.
    EXPECT_EQ(rig.manager.status().taken, std::nullopt);
    rig.service.handler();
    // The old registration has to work, not just be listed: its press still opens the panel.
    EXPECT_EQ(rig.tap.toggles, 1);

    // Trusted, the grab is tried before the tap changes target, so the tap keeps its own.
    ManagerRig tapped(true);
    tapped.manager.apply_shortcut_with_retry(tapped.manager.load_shortcut(), 0);
    ASSERT_TRUE(tapped.tap.keys.wait_running());
    tapped.tap.main.run_pending();
    // The refusal is set on the ordinary service and not on the observer, and its message comes
    // back: even with trust, the manager tries the new combination there first.
    tapped.service.refusals_left = 1;
    EXPECT_EQ(tapped.manager.set_global_shortcut("Shift+Super+K"), "Shift+Super+K is taken");
    EXPECT_EQ(tapped.tap.keys.held, (KeyCombo{kSpace, kCtrlAlt}));
    // The tap's target must be unchanged as well as the grab, so the old combination is still
    // swallowed.
    EXPECT_EQ(tapped.tap.tap.tap_callback({kSpace, kCtrlAlt}), KeyDecision::Swallow);
}
