#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The server's logging facade: one level filter, one line per record, stderr by default.
// Callers never pass secrets (tokens, passwords, cookies, query strings) into it.
namespace moradune::server::log {

enum class Level { error, warn, info, debug };

std::string_view level_name(Level level);
std::optional<Level> level_from_name(std::string_view name);

void set_level(Level level);
Level level();
bool enabled(Level level);

// Where finished lines go; the default writes them to stderr. Tests capture them here.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);
void reset_sink();

// "2026-01-31T12:34:56.789Z warn message", with control characters in the message escaped
// so that a logged request path cannot forge extra lines.
std::string format_line(Level level, std::chrono::system_clock::time_point at, std::string_view message);

void write(Level level, std::string_view message);
inline void error(std::string_view message) { write(Level::error, message); }
inline void warn(std::string_view message) { write(Level::warn, message); }
inline void info(std::string_view message) { write(Level::info, message); }
inline void debug(std::string_view message) { write(Level::debug, message); }

}  // namespace moradune::server::log

namespace moradune::server::log {

// A warning that may repeat many times a second (a full descriptor table, refused
// connections): written at most once per interval, with how often it happened. Thread-safe.
class RepeatedWarning {
public:
    explicit RepeatedWarning(std::chrono::steady_clock::duration interval = std::chrono::seconds(10));
    ~RepeatedWarning();
    RepeatedWarning(const RepeatedWarning&) = delete;
    RepeatedWarning& operator=(const RepeatedWarning&) = delete;

    // Counts one occurrence of `message`; writes when the interval since the last line has passed.
    void note(std::string_view message);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace moradune::server::log
