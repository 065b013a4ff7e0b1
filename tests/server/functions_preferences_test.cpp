/*
 * Exercises two small features through their functions: notification preferences, kept as one
 * replaceable set per user, and feedback, stored as a new row per message. Builders supply valid
 * arguments that the tests then alter one field at a time. Stored results are read back through
 * the matching query or, for feedback, which has none, straight from the table.
 */
#include "functions_fixture.hpp"

namespace moradune::server::functions::testing {
namespace {

using Preferences = FunctionsTest;
using Feedback = FunctionsTest;

// The two parameters are the values that differ between saves, so comparing the whole object shows
// which save is in force.
Json preferences(const char* review_time, int lead) {
    return {{"dailyReview", {{"enabled", true}, {"timeOfDay", review_time}, {"skipWeekends", false}}},
            {"taskNotify", {{"enabled", true}, {"leadMin", lead}, {"includeBlocks", true}}}};
}

TEST_F(Preferences, NullUntilSavedThenReplaced) {
    EXPECT_TRUE(call("notificationPreferences.get").is_null());
    call("notificationPreferences.save", preferences("21:30", 10));
    EXPECT_EQ(call("notificationPreferences.get"), preferences("21:30", 10));
    // The second save must win in full. Its lead of 0 also shows that zero is kept as a value and
    // not taken as unset.
    call("notificationPreferences.save", preferences("08:00", 0));
    EXPECT_EQ(call("notificationPreferences.get"), preferences("08:00", 0));
    // Alice's two saves leave Bob without preferences.
    EXPECT_TRUE(call("notificationPreferences.get", Json::object(), kBob).is_null());
    // The set must match exactly, so a read of any further table by this query fails here.
    EXPECT_EQ(run("notificationPreferences.get", Json::object(), kAlice).reads,
              std::set<std::string>{"notification_preferences"});
}

// Valid as it stands; `os` is the one field the tests also leave out.
Json feedback(std::string body) {
    return {{"kind", "bug"},          {"body", std::move(body)},    {"includeContact", true}, {"platform", "desktop"},
            {"appVersion", "0.13.1"}, {"appVariant", "production"}, {"os", "Linux"}};
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST_F(Feedback, StoredWithItsFields) {
    call("feedback.send", feedback(" 保存が消えます \n"));
    Json without_os = feedback("x");
    without_os.erase("os");
    // A different kind lets the query below pick out the first message by kind = 'bug'.
    without_os["kind"] = "request";
    call("feedback.send", without_os);
    storage::Statement row(
        db_,
        "SELECT user_id, kind, body, include_contact, platform, app_version, app_variant, os, created_at "
        "FROM feedback WHERE kind = 'bug'");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.column_text(0), kAlice);
    EXPECT_EQ(row.column_text(2), " 保存が消えます \n");  // as typed
    EXPECT_EQ(row.column_int64(3), 1);
    EXPECT_EQ(row.column_text(5), "0.13.1");
    EXPECT_EQ(row.column_text(7), "Linux");
    EXPECT_EQ(row.column_int64(8), now);
    // A missing `os` is stored as NULL, not as an empty string.
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback WHERE os IS NULL"), 1);
}

// In UTF-8 the three pieces take 1, 3 and 4 bytes, so 2000 of them make 2000, 6000 and 8000 bytes.
// The emoji also takes two UTF-16 units, so a limit counted in those would refuse it at 4000.
TEST_F(Feedback, BodyLengthCountsCharacters) {
    // Two thousand characters pass however many bytes they take.
    for (const std::string& piece : {std::string("a"), std::string("あ"), std::string("😀")})
        EXPECT_NO_THROW(call("feedback.send", feedback(repeated(piece, 2000)))) << piece;

    // `message` is matched with what() and `data` with data(). The two differ for the body, where
    // data() holds Japanese text, and are equal for a bad kind.
    struct Refused {
        Json args;
        std::string message;
        std::string data;
    };
    Json bad_kind = feedback("x");
    bad_kind["kind"] = "praise";
    const std::vector<Refused> cases{
        {feedback(repeated("あ", 2001)), "Invalid argument `body`: must be at most 2000 characters",
         "本文は2000文字以内で入力してください"},
        {feedback(" \n\t "), "Invalid argument `body`: must not be empty", "本文を入力してください"},
        {bad_kind, R"(Invalid argument `kind`: must be one of "bug", "request", "other")",
         R"(Invalid argument `kind`: must be one of "bug", "request", "other")"},
    };
    // Refused messages must leave no row behind.
    const std::string before = snapshot();
    for (const auto& c : cases) {
        try {
            call("feedback.send", c.args);
            ADD_FAILURE() << c.message;
        } catch (const FunctionError& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.data(), c.data);
        }
    }
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace moradune::server::functions::testing
