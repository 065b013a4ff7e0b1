/*
 * Checks the log's line format, its level filter and its level names. The filter test replaces the
 * shared sink and level, then puts both back before its assertions, so a failed ASSERT cannot
 * leave them changed for later tests.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace moradune::server;

TEST(Log, LineCarriesUtcTimeAndLevelAndEscapesControlCharacters) {
    // 1735689600 seconds is 2025-01-01T00:00:00Z, and the remaining 123 milliseconds become
    // `.123`.
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1735689600123)};
    EXPECT_EQ(log::format_line(log::Level::warn, at, "GET /a\r\nforged line\x1b"),
              "2025-01-01T00:00:00.123Z warn GET /a\\x0d\\x0aforged line\\x1b");
}

TEST(Log, LevelFiltersLessSevereRecords) {
    std::vector<std::string> lines;
    log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
    const auto previous = log::level();
    log::set_level(log::Level::warn);
    log::info("dropped");
    log::debug("dropped");
    log::warn("kept warning");
    log::error("kept error");
    log::set_level(previous);
    log::reset_sink();
    ASSERT_EQ(lines.size(), 2u);
    // Only the end is compared, because the line begins with the current time.
    EXPECT_TRUE(lines[0].ends_with(" warn kept warning"));
    EXPECT_TRUE(lines[1].ends_with(" error kept error"));
}

TEST(Log, LevelNamesRoundTrip) {
    for (const auto level : {log::Level::error, log::Level::warn, log::Level::info, log::Level::debug}) {
        EXPECT_EQ(log::level_from_name(log::level_name(level)), level);
    }
    EXPECT_FALSE(log::level_from_name("WARN"));
}

}  // namespace
