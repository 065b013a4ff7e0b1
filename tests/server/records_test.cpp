/*
 * Checks how JSON becomes records and how records become JSON again. One table of samples goes
 * through parse and back and must come out equal; a second table of broken inputs must make parse
 * throw a RecordError with an exact message. Plain tests between them look at the parsed structs
 * themselves. Both tables hide the record type behind a std::function, so a single test body
 * serves every type and a new case is just another row.
 */
#include "records/calendar.hpp"
#include "records/category.hpp"
#include "records/completion_mark.hpp"
#include "records/notification_preferences.hpp"
#include "records/recurring_rule.hpp"
#include "records/task.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::json;
using namespace moradune::records;

// Instantiated once per record type, which turns parse and the type's own JSON conversion into one
// plain json-to-json function that a table row can hold.
template <class T>
json round_trip(const json& in) {
    // Parentheses are deliberate here: with braces, nlohmann's initializer-list constructor may be
    // chosen, and the result could be wrapped in an array.
    return json(parse<T>(in));
}

// Searches depth first and stops at the first null. Iterating a JSON object yields its values, so
// objects and arrays share the loop: {"a":[1,null]} is entered twice before the null is found.
// Scalars, empty arrays and empty objects give false.
bool contains_null(const json& value) {
    if (value.is_null()) return true;
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (contains_null(item)) return true;
        }
    }
    return false;
}

// The name becomes part of the gtest test name, so it must be unique within the suite and hold
// only letters, digits and underscores. The text is parsed inside the test, so a malformed sample
// fails its own case and not the whole program.
struct RoundTripCase {
    const char* name;
    std::function<json(const json&)> round_trip;
    const char* text;
};

class RecordRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Minimal samples show that absent optional fields stay absent; full ones that every field survives.
TEST_P(RecordRoundTrip, WritesBackExactlyWhatItRead) {
    const auto in = json::parse(GetParam().text);
    const auto out = GetParam().round_trip(in);
    // Compares values, not text: key order and whitespace don't matter, and nlohmann treats 1 and
    // 1.0 as equal, so a change from integer to float in the output would not show here.
    EXPECT_EQ(out, in);
    // No sample holds a null, so this can fail only along with the comparison above. It then
    // points to an absent field written as null and prints the whole output.
    EXPECT_FALSE(contains_null(out)) << out.dump();
}

// Some values are there for a reason. False flags, a zero durationMin and an empty calendars list
// must be written back rather than dropped as if absent. The revision appears once as the string
// "r-7" and once as the number 12, and each must keep its kind. The inboxOrder of 1.5 shows that
// the field is not cut to an integer. A sample must not contain unknown fields, since these are
// dropped on reading and the comparison would fail.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordRoundTrip,
    testing::Values(RoundTripCase{"TaskMinimal", round_trip<Task>,
                                  R"({"_id":"t1","title":"Write","status":"open","createdAt":1,"updatedAt":2})"},
                    RoundTripCase{
                        "TaskFull", round_trip<Task>,
                        R"({"_id":"t1","title":"Sleep","status":"carried","kind":"block","scheduledStart":1735689600000,
                          "durationMin":30,"allDay":true,"categoryId":"c1","inboxOrder":1.5,"notes":"n",
                          "createdAt":1,"updatedAt":2,"completedAt":3,"continuedFromTaskId":"t0",
                          "continuedToTaskId":"t2","recurringTaskId":"r1","color":"#94a3b8","deletedAt":4})"},
                    RoundTripCase{"CategoryMinimal", round_trip<Category>,
                                  R"({"_id":"c1","name":"Work","color":"#14b8a6","createdAt":5})"},
                    RoundTripCase{"CategoryFull", round_trip<Category>,
                                  R"({"_id":"c1","name":"Work","color":"#14b8a6","emoji":"spiral-calendar",
                          "emojiSvg":"<svg/>","order":2,"createdAt":5})"},
                    RoundTripCase{"TimeBlock", round_trip<TimeBlock>,
                                  R"({"_id":"r1","userId":"u1","title":"Sleep","kind":"block","color":"#94a3b8",
                          "timeOfDay":"23:00","durationMin":480,"freq":"weekly","interval":2,"weekdays":[0,6],
                          "startDate":1735689600000,"endDate":1767225599999,"active":true,
                          "createdAt":1,"updatedAt":2})"},
                    RoundTripCase{"TaskRecurrence", round_trip<RecurringRule>,
                                  R"({"_id":"r2","userId":"u1","title":"Review","categoryId":"c1","notes":"n",
                          "timeOfDay":"00:00","durationMin":0,"allDay":true,"freq":"monthly",
                          "startDate":1735689600000,"active":false,"createdAt":1,"updatedAt":2})"},
                    RoundTripCase{"NotificationPreferences", round_trip<NotificationPreferences>,
                                  R"({"dailyReview":{"enabled":true,"timeOfDay":"21:00","skipWeekends":false},
                          "taskNotify":{"enabled":true,"leadMin":10,"includeBlocks":false}})"},
                    RoundTripCase{"CalendarOverview", round_trip<CalendarOverview>,
                                  R"({"maxAccounts":3,"connections":[
                          {"_id":"g1","googleEmail":"a@example.com","status":"connected","revision":"r-7",
                           "calendars":[{"_id":"k1","googleCalendarId":"a@example.com","name":"A","color":"#0b8043",
                                         "primary":true,"visible":true,"displayName":"Mine","emoji":"tent",
                                         "emojiSvg":"<svg/>","displayColor":"#ff0000"},
                                        {"_id":"k2","googleCalendarId":"x","name":"X","color":"#000000",
                                         "visible":false}]},
                          {"_id":"g2","googleEmail":"b@example.com","status":"reauth_required","revision":12,
                           "calendars":[]}]})"},
                    RoundTripCase{"GoogleEventTimed", round_trip<GoogleEvent>,
                                  R"({"connectionId":"g1","calendarId":"a@example.com","eventId":"e1","title":"Meeting",
                          "allDay":false,"start":1000,"end":2000,"status":"tentative",
                          "htmlLink":"https://calendar.example/e1","calendarName":"A","calendarColor":"#0b8043",
                          "eventColor":"#d50000","calendarEmoji":"spiral-calendar"})"},
                    RoundTripCase{"GoogleEventAllDay", round_trip<GoogleEvent>,
                                  R"({"connectionId":"g1","calendarId":"a@example.com","eventId":"e2","title":"Trip",
                          "allDay":true,"start":0,"end":86400000,"startDate":"2025-01-01",
                          "endDateExclusive":"2025-01-02","calendarName":"A","calendarColor":"#0b8043"})"},
                    RoundTripCase{"CompletionMarkMinimal", round_trip<CompletionMark>, R"({"at":9})"},
                    RoundTripCase{"CompletionMarkFull", round_trip<CompletionMark>, R"({"at":9,"categoryId":"c1"})"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Looks at the struct, where the round-trip cases see only the JSON written from it. A reader that
// filled in a default such as zero minutes would be caught here directly.
TEST(Records, AbsentOptionalsAreEmptyAfterReading) {
    const auto task =
        parse<Task>(json::parse(R"({"_id":"t","title":"x","status":"open","createdAt":1,"updatedAt":1})"));
    EXPECT_FALSE(task.scheduledStart);
    EXPECT_FALSE(task.durationMin);
    EXPECT_FALSE(task.allDay);
    EXPECT_FALSE(task.kind);
}

// The unknown "extra" value hides a null inside an array, so the test also shows that ignored
// fields are not checked for content.
TEST(Records, UnknownFieldsAreIgnoredAndNotWrittenBack) {
    const auto in = json::parse(
        R"({"_id":"t","title":"x","status":"open","createdAt":1,"updatedAt":1,"userId":"u","extra":{"deep":[null]}})");
    const json out = parse<Task>(in);
    EXPECT_FALSE(out.contains("userId"));
    EXPECT_FALSE(out.contains("extra"));
    // Five fields remain: _id, title, status, createdAt and updatedAt. The count also catches a
    // field that the writer adds on its own.
    EXPECT_EQ(out.size(), 5u);
}

// JSON numbers with a point or exponent are floats to nlohmann, even when whole. The reader takes
// them if nothing is lost: 30.0 reads as 30 and 1.7e12 as 1700000000000. The counterpart is the
// 15.5 among the bad records, which is refused.
TEST(Records, IntegralFloatsFromScriptsAreIntegers) {
    const auto task = parse<Task>(
        json::parse(R"({"_id":"t","title":"x","status":"open","durationMin":30.0,"createdAt":1.7e12,"updatedAt":1})"));
    EXPECT_EQ(task.durationMin, 30);
    EXPECT_EQ(task.createdAt, 1700000000000);
}

TEST(Records, ListsOfRecordsReadEachElement) {
    const auto tasks = parse<std::vector<Task>>(json::parse(
        R"([{"_id":"a","title":"x","status":"open","createdAt":1,"updatedAt":1},
            {"_id":"b","title":"y","status":"done","createdAt":1,"updatedAt":1,"completedAt":5}])"));
    // Must be an ASSERT, because the next line indexes the second element and would read out of
    // bounds if the list came back short.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1].completedAt, 5);
}

// Both text and message are borrowed pointers, so whatever they point to must outlive the test
// run. Literals do; a string built on the fly must be kept at namespace scope, as the constants
// below are.
struct BadRecordCase {
    const char* name;
    std::function<void(const json&)> parse;
    const char* text;
    const char* message;
};

class BadRecord : public testing::TestWithParam<BadRecordCase> {};

// Covers three outcomes: a RecordError has its message compared, an accepted record reaches FAIL,
// and an exception of another type leaves the body and is reported by gtest as a failure.
TEST_P(BadRecord, IsRefusedNamingTheField) {
    const auto& param = GetParam();
    try {
        param.parse(json::parse(param.text));
        FAIL() << "accepted " << param.text;
    } catch (const RecordError& error) {
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(error.what(), param.message);
    }
}

// Drops the parsed record, since only the exception matters, and gives every type the signature
// that BadRecordCase stores.
template <class T>
void parse_as(const json& value) {
    (void)parse<T>(value);
}

// The five required task fields without the surrounding braces, so that another member can be
// appended.
constexpr const char* kTaskHead = R"("_id":"t","title":"x","status":"open","createdAt":1,"updatedAt":1)";

// The extra text must be at least one complete member, such as "allDay":1. An empty string would
// leave a trailing comma, and json::parse would throw its own error before any record code ran.
std::string task_with(const std::string& extra) { return "{" + std::string(kTaskHead) + "," + extra + "}"; }

const std::string kDurationText = task_with(R"("durationMin":"15")");
const std::string kDurationFraction = task_with(R"("durationMin":15.5)");
// An explicit null is not the same as an absent field: even for an optional one it is refused as
// the wrong type.
const std::string kStartNull = task_with(R"("scheduledStart":null)");
const std::string kAllDayNumber = task_with(R"("allDay":1)");
const std::string kOrderText = task_with(R"("inboxOrder":"1")");
// Written out in full because task_with already supplies a valid _id, and adding a second one
// would repeat the key.
const std::string kIdNumber = R"({"_id":7,"title":"x","status":"open","createdAt":1,"updatedAt":1})";

// Messages carry the full path to the bad value: list positions count from zero, nested names are
// joined by dots, and a top-level list starts with the index, as in "[1].title". Two numbers probe
// ranges: 18446744073709551615 is 2^64-1, too large for a signed 64-bit instant, and 1099511627776
// is 2^40, which fits 64 bits but not the int of a weekday. In the last case several required
// fields are absent and title is the one reported, so the order in which fields are read is part
// of the expected result.
INSTANTIATE_TEST_SUITE_P(
    Records, BadRecord,
    testing::Values(
        BadRecordCase{"TaskNotAnObject", parse_as<Task>, R"(["t"])", "record: expected object"},
        BadRecordCase{"TaskTitleMissing", parse_as<Task>, R"({"_id":"t","status":"open","createdAt":1,"updatedAt":1})",
                      R"(field "title": required field is missing)"},
        BadRecordCase{"TaskIdNumber", parse_as<Task>, kIdNumber.c_str(), R"(field "_id": expected string)"},
        BadRecordCase{"TaskDurationText", parse_as<Task>, kDurationText.c_str(),
                      R"(field "durationMin": expected integer)"},
        BadRecordCase{"TaskDurationFraction", parse_as<Task>, kDurationFraction.c_str(),
                      R"(field "durationMin": expected integer)"},
        BadRecordCase{"TaskOptionalNull", parse_as<Task>, kStartNull.c_str(),
                      R"(field "scheduledStart": expected integer)"},
        BadRecordCase{"TaskAllDayNumber", parse_as<Task>, kAllDayNumber.c_str(), R"(field "allDay": expected boolean)"},
        BadRecordCase{"TaskOrderText", parse_as<Task>, kOrderText.c_str(), R"(field "inboxOrder": expected number)"},
        BadRecordCase{"InstantBeyondRange", parse_as<CompletionMark>, R"({"at":18446744073709551615})",
                      R"(field "at": expected integer)"},
        BadRecordCase{"WeekdayText", parse_as<RecurringRule>,
                      R"({"_id":"r","userId":"u","title":"x","timeOfDay":"07:00","durationMin":5,"freq":"weekly",
                          "weekdays":[1,"2"],"startDate":0,"active":true,"createdAt":1,"updatedAt":1})",
                      R"(field "weekdays[1]": expected integer)"},
        BadRecordCase{"WeekdayOutOfIntRange", parse_as<RecurringRule>,
                      R"({"_id":"r","userId":"u","title":"x","timeOfDay":"07:00","durationMin":5,"freq":"weekly",
                          "weekdays":[1099511627776],"startDate":0,"active":true,"createdAt":1,"updatedAt":1})",
                      R"(field "weekdays[0]": expected integer)"},
        BadRecordCase{"NestedRecordField", parse_as<NotificationPreferences>,
                      R"({"dailyReview":{"enabled":true,"timeOfDay":7,"skipWeekends":false},
                          "taskNotify":{"enabled":true,"leadMin":10,"includeBlocks":false}})",
                      R"(field "dailyReview.timeOfDay": expected string)"},
        BadRecordCase{"NestedRecordMissing", parse_as<NotificationPreferences>,
                      R"({"dailyReview":{"enabled":true,"timeOfDay":"07:00","skipWeekends":false}})",
                      R"(field "taskNotify": required field is missing)"},
        BadRecordCase{"DeepListElement", parse_as<CalendarOverview>,
                      R"({"maxAccounts":3,"connections":[{"_id":"g","googleEmail":"e","status":"connected",
                          "revision":1,"calendars":[{"_id":"k","googleCalendarId":"x","name":"X","color":"#000000",
                          "visible":"yes"}]}]})",
                      R"(field "connections[0].calendars[0].visible": expected boolean)"},
        BadRecordCase{"ListNotArray", parse_as<CalendarOverview>, R"({"maxAccounts":3,"connections":{}})",
                      R"(field "connections": expected array)"},
        BadRecordCase{"ElementOfTopLevelList", parse_as<std::vector<Task>>,
                      R"([{"_id":"a","title":"x","status":"open","createdAt":1,"updatedAt":1},{"_id":"b"}])",
                      R"(field "[1].title": required field is missing)"}),
    [](const testing::TestParamInfo<BadRecordCase>& info) { return info.param.name; });

}  // namespace
