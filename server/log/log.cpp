/*
 * Writes levelled log lines to a replaceable sink, or to stderr when none is set. write() drops
 * messages above the current level, has format_line() add the time and level, and passes the line
 * on under the sink's mutex. RepeatedWarning sits on top and thins out a warning that keeps
 * coming, adding a count to the next line it lets through.
 */
#include "log/log.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace moradune::server::log {
namespace {

// The position is the numeric value of the Level, so the order must match the enum; level_name()
// and level_from_name() both rely on it.
constexpr std::array<std::string_view, 4> kNames{"error", "warn", "info", "debug"};

std::atomic<Level> g_level{Level::info};

struct SinkSlot {
    std::mutex mutex;
    Sink sink;
};

// Built on first use, so logging also works while other static objects are still being
// constructed.
SinkSlot& sink_slot() {
    static SinkSlot slot;
    return slot;
}

// Control bytes become \x and two hex digits, so a newline turns into \x0a and a message stays on
// one line. Bytes from 0x80 up pass through, which keeps UTF-8 text intact.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // Where char is signed, those high bytes would be negative and wrongly count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string_view level_name(Level level) { return kNames.at(static_cast<std::size_t>(level)); }

std::optional<Level> level_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<Level>(i);
    }
    return std::nullopt;
}

void set_level(Level level) { g_level.store(level, std::memory_order_relaxed); }
Level level() { return g_level.load(std::memory_order_relaxed); }
bool enabled(Level level) { return level <= log::level(); }

// Waits for a line being written, so once this returns the former sink is no longer called.
void set_sink(Sink sink) {
    auto& slot = sink_slot();
    const std::lock_guard lock(slot.mutex);
    slot.sink = std::move(sink);
}

void reset_sink() { set_sink(nullptr); }

std::string format_line(Level level, std::chrono::system_clock::time_point at, std::string_view message) {
    using namespace std::chrono;
    const auto since_epoch = at.time_since_epoch();
    // floor rounds down for times before 1970 too, so the milliseconds stay positive: -0.25 s
    // splits into -1 s and 750 ms.
    const auto whole = floor<seconds>(since_epoch);
    const auto millis = duration_cast<milliseconds>(since_epoch - whole).count();
    const std::time_t seconds_value = whole.count();
    std::tm utc{};
    gmtime_r(&seconds_value, &utc);
    std::array<char, 32> stamp{};
    const auto length =
        std::snprintf(stamp.data(), stamp.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    std::string line(stamp.data(), static_cast<std::size_t>(length));
    line += ' ';
    line += level_name(level);
    line += ' ';
    append_escaped(line, message);
    return line;
}

void write(Level level, std::string_view message) {
    if (!enabled(level)) return;
    const auto line = format_line(level, std::chrono::system_clock::now(), message);
    auto& slot = sink_slot();
    // The sink runs with this lock held, so lines come out one at a time. A sink must not log or
    // change the sink itself, as the mutex is not recursive.
    const std::lock_guard lock(slot.mutex);
    if (slot.sink) {
        slot.sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

struct RepeatedWarning::State {
    std::mutex mutex;
    std::chrono::steady_clock::duration interval;
    std::chrono::steady_clock::time_point last_line{};
    // Tells "no line yet" apart from any real time, since the steady clock may start near zero and
    // the first warning must not be held back.
    bool written = false;
    std::size_t unwritten = 0;  // since the last line
    std::string message;        // the latest of them
};

RepeatedWarning::RepeatedWarning(std::chrono::steady_clock::duration interval) : state_(std::make_unique<State>()) {
    state_->interval = interval;
}

RepeatedWarning::~RepeatedWarning() = default;

// The first call writes at once; later ones are only counted until the interval has passed. With
// 60 s and calls at 0, 10, 20, 30 and 60 s, the last writes its message with "(4 times in the last
// 60 s)". No timer runs, so a count waits for the next call.
void RepeatedWarning::note(std::string_view message) {
    std::string line;
    {
        std::lock_guard lock(state_->mutex);
        auto& state = *state_;
        const auto now = std::chrono::steady_clock::now();
        ++state.unwritten;
        state.message = message;
        if (state.written && now - state.last_line < state.interval) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.interval).count();
        line = state.message;
        if (state.unwritten > 1) {
            line += " (" + std::to_string(state.unwritten) + " times in the last " + std::to_string(seconds) + " s)";
        }
        state.written = true;
        state.last_line = now;
        state.unwritten = 0;
    }
    // Called after the block has released the state's lock, so a slow sink does not hold up other
    // threads that are only counting.
    warn(line);
}

}  // namespace moradune::server::log
