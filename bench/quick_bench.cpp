// Shortcut press to quick panel mapped with its prefill delivered, through the real program
// under Xvfb with the X11 implementation, against rofi started the same way and a 16 ms frame.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop_session.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::SelectionOwner;

namespace {

constexpr int kPresses = 50;
constexpr double kFrameMs = 16.0;

// Wall-clock time, because it is subtracted from timestamps taken inside the page, which also
// count milliseconds from the epoch. A steady clock has no origin in common with the page.
double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Watches the root window's children being mapped and unmapped, on its own connection.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        // Selecting SubstructureNotifyMask on the root reports the mapping and unmapping of its
        // direct children. The XSync makes sure the server has handled the request before the
        // constructor returns, so that no later change is missed.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatch() { XCloseDisplay(display_); }
    Display* display() const { return display_; }
    // Waits for the map (or unmap) of that window, or of any window when it is 0; answers
    // the window and the time it was seen.
    std::pair<Window, double> wait(int type, Window window = 0, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Events that do not match are taken off the queue and dropped. Callers must therefore
            // wait for changes in the order in which they happen: one skipped by an earlier wait
            // cannot be found by a later one.
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                const Window seen = type == MapNotify ? event.xmap.window : event.xunmap.window;
                if (event.type == type && (window == 0 || seen == window)) return {seen, epoch_ms()};
            }
            // Sleeps until the connection has data, but at most 5 ms, so that the deadline is
            // looked at again even when nothing arrives.
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        throw std::runtime_error("window never changed");
    }

private:
    Display* display_;
};

struct Figures {
    double p50;
    double p95;
};

// Rounds to the nearest index by adding 0.5: for 50 samples p50 is 0.5 * 49 + 0.5 = 25, and p95 is
// 47.05, so element 47.
Figures percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
    };
    return {at(0.50), at(0.95)};
}

// One round of presses: each opens the panel (timed until it is mapped and its prefill has
// arrived), then a second press closes it again.
Figures measure_quick(DesktopSession& session, MapWatch& watch, Window quick, SelectionOwner* editor,
                      const char* expected) {
    // Empties the array that the listener installed in main() appends to. Entry i then belongs to
    // press i of this round.
    session.eval("quick", "window.__prefills = [];");
    std::vector<double> pressed;
    std::vector<double> mapped;
    for (int i = 0; i < kPresses; ++i) {
        // Repeated for each press and done before the clock is read, so that it is not timed. The
        // round without a selection passes a null editor.
        if (editor) editor->take_focus_and_selection();
        // Read before the keys are sent, so sending them counts towards the latency.
        pressed.push_back(epoch_ms());
        moradune::testing::press_keys(watch.display(), {"Control_L", "Alt_L"}, "space");
        mapped.push_back(watch.wait(MapNotify, quick).second);
        // Waits until this press has its entry, so that the panel is not closed before its prefill
        // arrives. The polling does not blur the figure, as the page stamps each entry itself.
        while (session.eval("quick", "return window.__prefills.length;").get<int>() < i + 1)
            std::this_thread::sleep_for(1ms);
        moradune::testing::press_keys(watch.display(), {"Control_L", "Alt_L"}, "space");
        // The panel has to be gone before the next turn, or the next press would close it instead
        // of opening it.
        watch.wait(UnmapNotify, quick);
    }
    const nlohmann::json prefills = session.eval("quick", "return window.__prefills;");
    std::vector<double> latencies;
    for (int i = 0; i < kPresses; ++i) {
        // An entry is a pair of time and payload. With no expected text the payload must be JSON
        // null, which is what a default-built json value is.
        if (prefills[i][1] != (expected ? nlohmann::json(expected) : nlohmann::json()))
            throw std::runtime_error("wrong prefill: " + prefills[i].dump());
        // The press is done when the later of the two has happened: pressed at 1000, prefill at
        // 1009 and mapped at 1012 gives 12 ms.
        latencies.push_back(std::max(mapped[i], prefills[i][0].get<double>()) - pressed[i]);
    }
    return percentiles(latencies);
}

// Answers nothing when the shell cannot find rofi, and main() then leaves the comparison out.
// Otherwise each sample starts a new process and ends with the first window mapped after it.
std::optional<Figures> measure_rofi(DesktopSession& session, MapWatch& watch) {
    if (std::system("command -v rofi >/dev/null 2>&1") != 0) return std::nullopt;
    std::vector<double> latencies;
    for (int i = 0; i < kPresses; ++i) {
        const double start = epoch_ms();
        Process rofi({"rofi", "-show", "run"}, session.env());
        const Window window = watch.wait(MapNotify).first;
        latencies.push_back(epoch_ms() - start);
        rofi.kill_now();
        // Takes the unmapping of exactly that window before the next start, so that two runs do
        // not overlap on the display.
        watch.wait(UnmapNotify, window);
    }
    return percentiles(latencies);
}

}  // namespace

int main() {
    try {
        DesktopSession session;
        Process program = session.launch();
        if (!session.wait_for("Moradune", true)) throw std::runtime_error("the program did not start");
        // Both pages must be loaded before scripts are run in them below, and the event tap must
        // have logged its start before a shortcut is pressed.
        session.wait_loaded("main");
        session.wait_loaded("quick");
        if (!session.wait_for_log("CGEventTap 起動")) throw std::runtime_error("the event tap did not start");
        // Stores the time of arrival with each payload; timeOrigin plus now() is in milliseconds
        // since the epoch, like epoch_ms(). The array is looked up at each event, so measure_quick
        // can replace it without listening anew.
        session.eval("quick",
                     "window.__MORADUNE_SHELL__.listen('quick-prefill', p =>"
                     " window.__prefills.push([performance.timeOrigin + performance.now(), p]));");
        session.eval("main", "await window.__MORADUNE_SHELL__.invoke('set_auth_state', {authenticated: true});");
        const Window quick = session.windows()["Moradune quick"].id;

        MapWatch watch(session.env().at("DISPLAY"));
        // The blanks and the line break are deliberate input: the prefill is expected as "Buy
        // milk", trimmed and on one line.
        SelectionOwner editor(session.env().at("DISPLAY"), "  Buy\n milk  ");
        const Figures selected = measure_quick(session, watch, quick, &editor, "Buy milk");
        // Leaves PRIMARY without an owner for the second round, which expects a null prefill. The
        // XSync has the server apply this before the first press.
        XSetSelectionOwner(watch.display(), 1 /* PRIMARY */, None, CurrentTime);
        XSync(watch.display(), False);
        const Figures plain = measure_quick(session, watch, quick, nullptr, nullptr);
        const auto rofi = measure_rofi(session, watch);

        std::printf("shortcut press to quick panel mapped with its prefill (%d presses, Xvfb, event tap)\n", kPresses);
        std::printf("  %-28s p50 %6.2f ms  p95 %6.2f ms  p50/frame %.2f\n", "with a PRIMARY selection", selected.p50,
                    selected.p95, selected.p50 / kFrameMs);
        std::printf("  %-28s p50 %6.2f ms  p95 %6.2f ms  p50/frame %.2f\n", "without a selection", plain.p50, plain.p95,
                    plain.p50 / kFrameMs);
        if (rofi) {
            std::printf("  %-28s p50 %6.2f ms  p95 %6.2f ms\n", "rofi -show run, start to map", rofi->p50, rofi->p95);
            std::printf("  ratio to rofi (p50): with selection %.2f, without %.2f\n", selected.p50 / rofi->p50,
                        plain.p50 / rofi->p50);
        } else {
            std::printf("  rofi is not installed: no baseline measured\n");
        }
        // Met only if both medians are under 50 ms. It is a printed line; the exit status is 0
        // either way.
        std::printf("  aim: p50 under 50 ms: %s\n", selected.p50 < 50 && plain.p50 < 50 ? "met" : "missed");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "moradune_bench_quick: %s\n", error.what());
        return 1;
    }
}
