/*
 * Runs trim over a table of UTF-8 inputs and compares each result, byte for byte, with the
 * expected text.
 */
#include "text/trim.hpp"

#include <gtest/gtest.h>

namespace moradune::server::text {
namespace {

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

TEST(Trim, RemovesUnicodeSpaceAndZeroWidthCharactersAtBothEnds) {
    // The rows fall into two groups: blanks that must go, and text that only looks blank or stands
    // between other characters and must stay.
    const std::vector<TrimCase> cases{
        {"ASCII", " \t\r\n Plan \v\f", "Plan"},
        {"ideographic space", "\u3000会議\u3000", "会議"},
        {"no-break spaces", "\u00a0Plan\u202f", "Plan"},
        {"next line and separators", "\u0085Plan\u2028\u2029", "Plan"},
        {"en to hair spaces", "\u2000\u200aPlan\u205f\u1680", "Plan"},
        {"zero-width characters", "\u200b\u200c\u200dPlan\u2060\ufeff", "Plan"},
        {"inner space kept", "\u3000a \u3000\u200b b\u3000", "a \u3000\u200b b"},
        {"nothing but blanks", "\u3000\u00a0\u200b\ufeff \u2060", ""},
        {"empty", "", ""},
        // Not White_Space: a Mongolian vowel separator and a lone combining mark are kept.
        {"look-alikes kept", "\u180eあ\u0301", "\u180eあ\u0301"},
        {"four-byte characters at the ends kept", "\U0001F600 x \U0001F4C5", "\U0001F600 x \U0001F4C5"},
        {"a malformed end is not read as a space", "\xe3\x80 x \x80", "\xe3\x80 x \x80"},
    };
    // EXPECT lets the loop go on past a failing row, and the streamed name tells which row it was,
    // since blanks are hard to tell apart in the output.
    for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.name;
}

}  // namespace
}  // namespace moradune::server::text
