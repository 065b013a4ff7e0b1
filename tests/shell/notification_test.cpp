// A reminder through the real program and a real notification service: dunst, started on the
// session's bus, configured so that a left click runs a notification's default action.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::wait_in;

namespace {

// Runs a helper program to its end and answers what it printed.
std::string output_of(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2];
    if (pipe(out) != 0) return {};
    Process process(argv, env, out[1]);
    // The parent has to close its copy of the write end, or the read below would never see the end
    // of the output and would block forever.
    close(out[1]);
    std::string text;
    char buffer[512];
    // Reads before waiting for the exit: a helper that filled the pipe would otherwise block on
    // writing while this side waited for it. End of file (0) and an error (-1) both end the loop.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    process.wait(10s);
    return text;
}

// Writes the configuration, starts dunst with it and returns once the service's name is on the
// bus. If the name does not show up within 10 seconds the process is returned all the same, so the
// caller has to check it.
Process start_notification_service(const DesktopSession& session) {
    const std::string config = session.env().at("XDG_CONFIG_HOME") + "/dunst/dunstrc";
    std::filesystem::create_directories(std::filesystem::path(config).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before
    // dunst reads it. A timeout of 0 keeps the notification on screen until the test clicks it.
    std::ofstream(config) << "[global]\n"
                             "origin = top-right\n"
                             "offset = 10x10\n"
                             "width = 320\n"
                             "mouse_left_click = do_action, close_current\n"
                             "[urgency_normal]\n"
                             "timeout = 0\n";
    Process daemon({"dunst", "-config", config}, session.env());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked of the bus itself: a call to the service would start Debian's activatable copy.
        const auto answer = output_of(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"},
            session.env());
        // gdbus prints the reply as "(true,)" or "(false,)".
        if (answer.find("true") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    return daemon;
}

// Creates a task over the sync protocol with the main document's own session.
const char* kCreateTask = R"JS(
const config = window.__MORADUNE_CONFIG__;
const shell = window.__MORADUNE_SHELL__;
const backend = new URL(config.backendUrl);
const secure = backend.protocol === "https:" || backend.protocol === "wss:";
const authBase = (config.authUrl || `${secure ? "https" : "http"}://${backend.host}`).replace(/\/+$/, "");
const jar = JSON.parse(localStorage.getItem("moradune-auth.cookies") || "[]");
const head = await shell.op("http.send", { url: `${authBase}/api/auth/token`, method: "GET",
  headers: [["Accept", "application/json"], ["Cookie", jar.map((c) => `${c.name}=${c.value}`).join("; ")]] });
const body = await shell.op("http.readBody", { id: head.id });
const { token } = JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(body.bodyBase64), (c) => c.charCodeAt(0))));
const socket = new WebSocket(`${secure ? "wss" : "ws"}://${backend.host}/api/sync`);
return await new Promise((done, fail) => {
  socket.onerror = () => fail(new Error("sync socket failed"));
  socket.onopen = () => socket.send(JSON.stringify({ type: "connect", clientVersion: "test" }));
  socket.onmessage = (event) => {
    const message = JSON.parse(String(event.data));
    if (message.type === "connected") socket.send(JSON.stringify({ type: "authenticate", token }));
    else if (message.type === "auth") socket.send(JSON.stringify({ type: "mutation", requestId: 1, function: "tasks.create", args: ARGS }));
    else if (message.type === "mutationResult") { socket.close(); message.ok ? done(message.value) : fail(new Error(message.error.message)); }
  };
});
)JS";

// Puts the arguments in place of the single ARGS marker, whose length is the 4 below; JSON text is
// also a valid JavaScript literal. The finished script trades the cookies in localStorage for a
// token, then goes step by step on the socket: connect, authenticate once "connected" arrives,
// send the mutation once "auth" arrives, and settle the promise on "mutationResult".
std::string create_task_script(const nlohmann::json& args) {
    std::string script = kCreateTask;
    script.replace(script.find("ARGS"), 4, args.dump());
    return script;
}

// Uses the wall clock, not the steady one, because the value goes into scheduledStart as
// milliseconds since the epoch.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Follows one reminder from end to end: sign in, hide the window, create a task, see its
// notification on time and click it. The order matters, since the account is needed to create the
// task and the window must be hidden before the timers are measured.
TEST(DesktopNotifications, AReminderFiresWhileTheWindowIsHiddenAndItsClickShowsTheWindow) {
    DesktopSession session;
    const std::string opened = moradune::testing::register_url_recorder(session);
    Process service = start_notification_service(session);
    ASSERT_TRUE(service.running()) << "dunst did not start";
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    // The helper answers an empty string on success; other text is shown along with the program's
    // log.
    ASSERT_EQ(moradune::testing::sign_in_with_new_account(session, opened, "reminders@example.com"), "")
        << session.program_log();

    // A running service that answers its capabilities counts as permission.
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('notification.permissionState');"),
              "granted");

    session.close_window(session.windows()["Moradune"].id);
    ASSERT_TRUE(session.wait_for("Moradune", false));
    // The page learns of the unmap a moment later.
    wait_in(session, "main", "document.visibilityState === 'hidden'", 10s);
    // A hidden page aligns deeply nested timers (a scheduler's re-armed ones) to whole seconds by
    // default; this one keeps their own moments.
    const auto waited = session.eval("main", R"JS(
const nested = (depth, last) => new Promise((done) => setTimeout(() => (depth ? nested(depth - 1, last).then(done) : done()), depth ? 0 : last));
await nested(8, 0);
const t = performance.now();
await nested(8, 1250);
return performance.now() - t;)JS");
    // The first nested run makes the timers deeply nested before the clock is read. In the second,
    // eight timers of 0 ms lead to one of 1250 ms, which leaves 200 ms of slack. Were timers
    // aligned to whole seconds, t would itself fall on such a moment and the wait would stretch to
    // 2000 ms or more.
    EXPECT_LT(waited.get<double>(), 1450) << "the hidden document's timers are throttled";

    // Reminded five minutes ahead: this start reminder is due a few seconds from now.
    const int64_t due = now_ms() + 6000;
    // The start is set 300000 ms after due, so a reminder five minutes ahead falls exactly on due.
    // The 6 seconds before that leave time to create the task over the socket.
    session.eval("main", create_task_script(
                             {{"title", "通知のテスト"}, {"scheduledStart", due + 5 * 60000}, {"durationMin", 30}}));

    const std::string shown =
        "(await window.__MORADUNE_SHELL__.op('notification.active')).some((n) => n.title === 'もうすぐ: 通知のテスト')";
    // Waits far longer than the 2.5 seconds allowed below, so that a late reminder fails on its
    // timing and not merely as a missing one.
    wait_in(session, "main", shown, 30s);
    const int64_t shown_at = now_ms();
    // shown_at is taken after polling has noticed the notification, so it includes that delay. The
    // window runs from 600 ms before due to 2500 ms after it.
    EXPECT_GE(shown_at, due - 600);
    EXPECT_LE(shown_at, due + 2500) << "the hidden document's timer fired late";
    EXPECT_TRUE(session.wait_for("Moradune", false)) << "posting a reminder must not show the window";

    // A left click on the notification's window runs its default action.
    std::string dunst_window;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (dunst_window.empty() && std::chrono::steady_clock::now() < deadline) {
        dunst_window = output_of({"xdotool", "search", "--onlyvisible", "--class", "Dunst"}, session.env());
        // xdotool prints one window id per line; only the first is kept, and the cut also drops
        // the newline that would spoil the next command's argument.
        if (const auto end = dunst_window.find('\n'); end != std::string::npos) dunst_window.resize(end);
        if (dunst_window.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(dunst_window.empty()) << "dunst shows no notification window";
    // The pointer moves to 20,20 inside the notification, not on the screen, and button 1 is
    // pressed in the same xdotool run.
    output_of({"xdotool", "mousemove", "--window", dunst_window, "20", "20", "click", "1"}, session.env());
    EXPECT_TRUE(session.wait_for("Moradune", true)) << "the click did not show the main window\n"
                                                    << session.program_log();
    wait_in(session, "main", "document.visibilityState === 'visible'", 10s);

    // dunst has to stay alive until here, because it is the one that passes the click on to the
    // program.
    service.kill_now();
}

// No notification service is started in this session, so the state must be "denied" and the
// boolean form of the same question must agree with it.
TEST(DesktopNotifications, WithoutANotificationServicePermissionIsDenied) {
    DesktopSession session;
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('notification.permissionState');"),
              "denied");
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('notification.isPermissionGranted');"),
              false);
}
