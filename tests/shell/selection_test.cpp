// Selection capture: the text rule and both paths, against the fake.
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "selection/normalize.hpp"
#include "selection/read_selection.hpp"

using namespace moradune::shell::selection;
using namespace std::chrono_literals;
using moradune::testing::FakeSelection;

TEST(Selection, Normalize) {
    const std::string a300(300, 'a');
    // 299 letters, then a space: the cut keeps the space that joins the next word.
    const std::string cut_after_word = std::string(299, 'b') + "  next";
    // 299 letters then "あい": the cut falls after the three-byte あ, never inside it.
    const std::string multibyte = std::string(299, 'c') + "あい";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"  Buy\n\tmilk  ", "Buy milk"},
        {"", std::nullopt},
        {" \t\r\n ", std::nullopt},
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8y\xC2\x85", "x y"},  // no-break, ideographic, line separator, NEL
        {"a\xE2\x80\x8B"
         "b",
         "a\xE2\x80\x8B"
         "b"},  // zero-width space is not white space
        {a300, a300},
        {a300 + "z", a300},
        {cut_after_word, std::string(299, 'b') + " "},
        {multibyte, std::string(299, 'c') + "あ"},
        {"ok\xFF\xC3", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},  // garbage survives as U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(normalize(c.text), c.expected) << c.text;
}

TEST(Selection, FocusedElementIsBelievedEvenWhenEmpty) {
    FakeSelection source;
    source.focused = {true, "  Buy\nmilk "};
    source.app_selection = "something else";
    EXPECT_EQ(read_selection(source), "Buy milk");
    source.focused = {true, ""};
    EXPECT_EQ(read_selection(source), std::nullopt);
    EXPECT_EQ(source.clipboard.count, 0u);  // no copy was made
    EXPECT_FALSE(source.clipboard.copy_posted_at);
}

TEST(Selection, CopyPathRestoresOnlyText) {
    FakeSelection source;
    source.app_selection = "Buy  milk";
    source.clipboard.contents = "earlier text";
    EXPECT_EQ(read_selection(source), "Buy milk");
    EXPECT_EQ(source.clipboard.contents, "earlier text");

    FakeSelection image;  // the clipboard held something that is not text
    image.app_selection = "Buy milk";
    EXPECT_EQ(read_selection(image), "Buy milk");
    EXPECT_EQ(image.clipboard.contents, "Buy milk");
}

TEST(Selection, CopyPathWaitsAndGivesUp) {
    // Held modifiers delay the copy, at most 600 ms.
    FakeSelection held;
    held.app_selection = "x";
    held.clipboard.modifiers_released_at = 250ms;
    EXPECT_EQ(read_selection(held), "x");
    FakeSelection stuck;
    stuck.app_selection = "x";
    stuck.clipboard.modifiers_released_at = 5000ms;
    EXPECT_EQ(read_selection(stuck), "x");
    EXPECT_GE(stuck.clock, 600ms);
    EXPECT_LT(stuck.clock, 700ms);

    // A clipboard that does not change within 300 ms: none, and it is left alone.
    FakeSelection slow;
    slow.app_selection = "x";
    slow.clipboard.contents = "kept";
    slow.clipboard.copy_lands_after = 400ms;
    EXPECT_EQ(read_selection(slow), std::nullopt);
    EXPECT_EQ(slow.clipboard.contents, "kept");

    FakeSelection no_events;
    no_events.app_selection = "x";
    no_events.clipboard.events_creatable = false;
    EXPECT_EQ(read_selection(no_events), std::nullopt);
}

TEST(Selection, NoCopyWithoutTrustOrWhereNoneIsOffered) {
    FakeSelection untrusted;
    untrusted.trusted_now = false;
    untrusted.app_selection = "x";
    EXPECT_EQ(read_selection(untrusted), std::nullopt);
    EXPECT_FALSE(untrusted.clipboard.copy_posted_at);

    FakeSelection x11_like;
    x11_like.offers_copy = false;
    x11_like.app_selection = "x";
    EXPECT_EQ(read_selection(x11_like), std::nullopt);
    EXPECT_EQ(x11_like.clock, 0ms);  // no modifier wait for nothing
}
