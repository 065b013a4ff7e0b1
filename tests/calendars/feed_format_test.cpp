// The feed text read back with libical: every planner time comes back as the same instant,
// the weekly block across a change of clocks included.

#include "ical/feed_writer.hpp"
#include "ical/ics_text.hpp"
#include "recurrence/occurrences.hpp"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace moradune::testing {
namespace {

using server::ical::FeedBlock;
using server::ical::FeedContent;
using server::recurrence::Instant;

// Instants count milliseconds since the epoch, while libical works in seconds; the helpers below
// convert at that border.
constexpr Instant kMinute = 60'000;
constexpr Instant kHour = 60 * kMinute;
// A fixed 24 hours, not a calendar day: from 29 March on, kMonday plus whole days falls at 01:00
// in Berlin, still on the intended date.
constexpr Instant kDay = 24 * kHour;
// 2026-03-16 00:00 in Europe/Berlin (CET, UTC+1); clocks go forward on 2026-03-29.
constexpr Instant kMonday = 1773615600000;

records::Task task(const std::string& id, const std::string& title, Instant start) {
    records::Task made;
    made.id = id;
    made.title = title;
    made.status = "open";
    made.scheduledStart = start;
    made.durationMin = 45;
    made.createdAt = kMonday - 10 * kDay;
    made.updatedAt = kMonday - 10 * kDay;
    return made;
}

// A series with one date taken out. The skipped date sits beside the inner rule, not in it, so
// code given only rule.rule still sees that Thursday.
FeedBlock weekly_block() {
    FeedBlock block;
    auto& rule = block.rule.rule;
    rule.id = "block1";
    rule.title = "Gym";
    rule.kind = "block";
    rule.timeOfDay = "07:30";
    rule.durationMin = 60;
    rule.freq = "weekly";
    rule.weekdays = std::vector<int>{1, 4};  // Monday, Thursday
    rule.startDate = kMonday;
    rule.createdAt = kMonday - kDay;
    rule.updatedAt = kMonday - kDay;
    block.rule.time_zone = "Europe/Berlin";
    block.rule.skipped_dates = {"2026-03-19"};
    return block;
}

// Owns the parsed tree. The events and properties read from it are borrowed pointers, so it has to
// outlive every loop over them.
struct Component {
    std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> root{nullptr, icalcomponent_free};
};

Component parse(const std::string& text) {
    Component parsed;
    parsed.root.reset(icalparser_parse_string(text.c_str()));
    return parsed;
}

// Converts with the zone the time itself carries, so a local time and a UTC time for the same
// moment compare equal.
Instant epoch_ms(icaltimetype time) {
    return static_cast<Instant>(icaltime_as_timet_with_zone(time, time.zone)) * 1000;
}

// The maps are keyed by UID. A recurring event fills summary, description and block_starts, but
// neither timed nor dates.
struct Read {
    std::map<std::string, std::string> summary;
    std::map<std::string, std::string> description;
    std::map<std::string, std::pair<Instant, Instant>> timed;
    std::map<std::string, std::string> dates;  // all-day: "YYYYMMDD..YYYYMMDD"
    std::vector<Instant> block_starts;         // expanded by libical
};

// Reads the feed with libical, expanding recurring events over [from, to).
Read read_feed(const std::string& text, Instant from, Instant to) {
    auto parsed = parse(text);
    EXPECT_NE(parsed.root, nullptr);
    Read read;
    // ASSERT_NE needs a function returning void, so a failed parse is recorded above and an empty
    // result returned here.
    if (!parsed.root) return read;
    for (auto* event = icalcomponent_get_first_component(parsed.root.get(), ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(parsed.root.get(), ICAL_VEVENT_COMPONENT)) {
        const std::string uid = icalcomponent_get_uid(event);
        read.summary[uid] = icalcomponent_get_summary(event);
        // Null when the event has no DESCRIPTION; its UID then stays out of the map.
        if (const char* description = icalcomponent_get_description(event)) read.description[uid] = description;
        const auto start = icalcomponent_get_dtstart(event);
        const auto end = icalcomponent_get_dtend(event);
        // Tested first, because a recurring event has a start and end too and would otherwise be
        // filed as a single timed one.
        if (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)) {
            icaltimetype begin = icaltime_from_timet_with_zone(from / 1000, 0, icaltimezone_get_utc_timezone());
            icaltimetype finish = icaltime_from_timet_with_zone(to / 1000, 0, icaltimezone_get_utc_timezone());
            // libical applies the rule and its excluded dates and calls back once per occurrence.
            // The callback is a plain C function pointer, so the vector travels through the data
            // argument instead of a capture.
            icalcomponent_foreach_recurrence(
                event, begin, finish,
                [](icalcomponent*, struct icaltime_span* span, void* data) {
                    static_cast<std::vector<Instant>*>(data)->push_back(static_cast<Instant>(span->start) * 1000);
                },
                &read.block_starts);
        } else if (start.is_date) {
            // These strings live in libical's own temporary buffers: they are copied at once and
            // must not be freed.
            read.dates[uid] = std::string(icaltime_as_ical_string(start)) + ".." + icaltime_as_ical_string(end);
        } else {
            read.timed[uid] = {epoch_ms(start), epoch_ms(end)};
        }
    }
    return read;
}

// Writes one feed holding each sort of entry, then checks it twice: through libical for the
// meaning, and byte by byte for the line format.
TEST(FeedFormat, TasksAndAWeeklyBlockAcrossTheChangeOfClocksComeBackAsThePlannersTimes) {
    FeedContent content;
    content.time_zone = "Europe/Berlin";
    content.include_notes = true;
    // Comma, semicolon and backslash all have a special meaning in iCalendar text, so this title
    // comes back intact only if each was escaped.
    auto timed = task("t1", "Write, report; draft \\ v2", kMonday + 2 * kDay + 9 * kHour);
    timed.notes = "line one\nline two";
    auto all_day =
        task("t2", "引っ越しの準備をして、段ボールを二十箱ほど用意しておくこと（長いタイトルは折り返される）",
             kMonday + 20 * kDay);
    all_day.allDay = true;
    all_day.durationMin.reset();
    auto done = task("t3", "Call", kMonday + 14 * kDay + 16 * kHour);
    done.status = "done";
    auto carried = task("t4", "Left for tomorrow", kMonday + 3 * kDay);
    carried.status = "carried";
    content.tasks = {timed, all_day, done, carried};
    content.blocks = {weekly_block()};

    const auto text = server::ical::write_feed(content);
    // The window limits only the block's expansion; single tasks are read whatever their time.
    const auto read = read_feed(text, kMonday, kMonday + 21 * kDay);

    EXPECT_EQ(read.summary.at("t1@moradune"), "Write, report; draft \\ v2");
    EXPECT_EQ(read.description.at("t1@moradune"), "line one\nline two");
    EXPECT_EQ(read.timed.at("t1@moradune"), std::pair(*timed.scheduledStart, *timed.scheduledStart + 45 * kMinute));
    EXPECT_EQ(read.summary.at("t2@moradune"), all_day.title);
    // Twenty days after kMonday is 5 April in Berlin. The end date of an all-day event is
    // exclusive, hence the 6th.
    EXPECT_EQ(read.dates.at("t2@moradune"), "20260405..20260406");
    EXPECT_EQ(read.summary.at("t3@moradune"), "✓ Call");
    EXPECT_EQ(read.summary.count("t4@moradune"), 0u) << "a carried task is left out";

    // The planner's own expansion of the block, less the skipped Thursday, is what libical finds.
    const auto& zone = *date::locate_zone("Europe/Berlin");
    std::vector<Instant> planner;
    for (const auto& occurrence :
         server::recurrence::expand_occurrences(weekly_block().rule.rule, kMonday, kMonday + 21 * kDay, zone)) {
        // The expansion gets the bare rule, so the skipped date has to be removed by hand before
        // comparing.
        if (occurrence.occurrenceDate != "2026-03-19") planner.push_back(occurrence.scheduledStart);
    }
    // Three weeks hold Mondays 16, 23 and 30 March and Thursdays 19 and 26 March and 2 April: six,
    // less the 19th. Stopping here also keeps front() and back() off an empty vector.
    ASSERT_EQ(planner.size(), 5u);
    EXPECT_EQ(read.block_starts, planner);
    // 07:30 local is 06:30 UTC before the change and 05:30 UTC after it.
    EXPECT_EQ(planner.front() % kDay, 6 * kHour + 30 * kMinute);
    EXPECT_EQ(planner.back() % kDay, 5 * kHour + 30 * kMinute);

    // Every content line within 75 octets, lines ending in CRLF.
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        // Has to stop the test: going on with npos would wrap start round to 1 and repeat the
        // loop.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75u) << text.substr(start, end - start);
        start = end + 2;
    }
}

// Here include_notes is left at its default, and the block keeps its Berlin zone inside a feed
// whose own zone is UTC.
TEST(FeedFormat, TitlesOnlyLeavesNotesOutAndAMovedBlockOccurrenceOverridesItsDate) {
    FeedContent content;
    content.time_zone = "UTC";
    auto noted = task("t1", "Plan", kMonday + 9 * kHour);
    noted.notes = "private";
    content.tasks = {noted};
    auto block = weekly_block();
    // The helper skips the very date that is moved below; cleared, so that it counts as moved
    // only.
    block.rule.skipped_dates.clear();
    // Thursday's 07:30 moved to 12:00 that day.
    const Instant moved_to = kMonday + 3 * kDay + 11 * kHour;
    block.moved.push_back({"2026-03-19", moved_to, 30, kMonday});
    content.blocks = {block};
    const auto text = server::ical::write_feed(content);
    EXPECT_EQ(text.find("private"), std::string::npos);

    auto parsed = parse(text);
    ASSERT_NE(parsed.root, nullptr);
    int overrides = 0;
    for (auto* event = icalcomponent_get_first_component(parsed.root.get(), ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(parsed.root.get(), ICAL_VEVENT_COMPONENT)) {
        // Only an override carries a RECURRENCE-ID; the task and the series itself are passed
        // over.
        if (!icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) continue;
        ++overrides;
        // The override shares the series' UID; that and the original start are how a calendar
        // finds the occurrence to replace.
        EXPECT_STREQ(icalcomponent_get_uid(event), "block1@moradune");
        auto* recurrence_id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        // Resolves the property's TZID through the calendar around the event, which gives epoch_ms
        // a zone to convert with.
        const auto original = icalproperty_get_datetime_with_component(recurrence_id, event);
        EXPECT_EQ(epoch_ms(original), kMonday + 3 * kDay + 7 * kHour + 30 * kMinute);
        EXPECT_EQ(epoch_ms(icalcomponent_get_dtstart(event)), moved_to);
    }
    // Without this count the checks in the loop would pass unseen if no override had been written.
    EXPECT_EQ(overrides, 1);
}

// The name, colon and 60 letters take 68 octets, and the eight Japanese characters three each, 92
// in all. Two of them fit within 75; the third would reach 77, so a fold at exactly 75 would cut
// it.
TEST(FeedFormat, ContentLinesFoldWithoutSplittingCharacters) {
    const std::string title(60, 'a');
    std::string out;
    server::ical::append_line(out, "SUMMARY", title + "日本語のタイトル");
    // Unfolding gives the line back; no piece ends inside a UTF-8 sequence.
    std::string unfolded;
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find("\r\n", start);
        const auto piece = out.substr(start, end - start);
        EXPECT_LE(piece.size(), 75u);
        if (start > 0) {
            // A continuation piece opens with the folding space, so its text starts at index 1.
            // UTF-8 bytes of the form 10xxxxxx never begin a character.
            EXPECT_NE(static_cast<unsigned char>(piece[1]) & 0xC0, 0x80u) << "cut inside a character";
        }
        unfolded += start == 0 ? piece : piece.substr(1);
        start = end + 2;
    }
    EXPECT_EQ(unfolded, "SUMMARY:" + title + "日本語のタイトル");
    // Both CRLF and a lone LF become the two characters \n, so no raw line break can end a content
    // line early.
    EXPECT_EQ(server::ical::escape_text("a;b,c\\d\r\ne\nf"), "a\\;b\\,c\\\\d\\ne\\nf");
}

}  // namespace
}  // namespace moradune::testing
