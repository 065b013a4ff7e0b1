/*
 * Writes a user's tasks and repeating time blocks as the text of one calendar. The blocks are
 * looked over first to collect their zones and the earliest year each is needed from; then the
 * zone definitions go out, then the tasks, then the blocks whose zone got a definition. A block
 * becomes one repeating event with its excluded dates, plus a further event for each occurrence
 * that was moved. Change stamps come from the records, and no step here reads the clock.
 */
#include "ical/feed_writer.hpp"

#include "ical/ics_text.hpp"
#include "ical/vtimezone.hpp"
#include "recurrence/local_time.hpp"
#include "recurrence/occurrences.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace moradune::server::ical {
namespace {

using recurrence::Day;
constexpr std::int64_t kDayMs = recurrence::kDayMs;
constexpr const char* kUidDomain = "@moradune";
constexpr const char* kDoneMark = "✓ ";
// A timed task without a length still needs an end; new timed tasks get this one too.
constexpr std::int64_t kDefaultMinutes = 15;
constexpr const char* kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// locate_zone throws for a name the zone database lacks; here that becomes null, so one bad name
// costs a fallback or a block and not the whole feed.
const date::time_zone* zone_or_null(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string date_value(Day day) {
    const date::year_month_day ymd{day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

// Local wall time in the block's zone: "20260321T070000".
std::string local_date_time(Day day, int minute_of_day) {
    char text[32];
    std::snprintf(text, sizeof text, "T%02d%02d00", minute_of_day / 60, minute_of_day % 60);
    return date_value(day) + text;
}

// Changes since creation in whole seconds: rises with every later save.
std::string sequence(std::int64_t created_at, std::int64_t updated_at) {
    return std::to_string(std::max<std::int64_t>(0, (updated_at - created_at) / 1000));
}

// DTSTAMP takes the last change and not the time of writing, so an untouched record reads the same
// in each fetch.
void stamp(std::string& out, std::int64_t created_at, std::int64_t updated_at) {
    append_line(out, "DTSTAMP", utc_date_time(updated_at));
    append_line(out, "CREATED", utc_date_time(created_at));
    append_line(out, "LAST-MODIFIED", utc_date_time(updated_at));
    append_line(out, "SEQUENCE", sequence(created_at, updated_at));
}

// `scheduledStart` is read without a check: the caller must pass only tasks that have one, as
// write_feed does.
void write_task(std::string& out, const records::Task& task, const date::time_zone& zone, bool include_notes) {
    out += "BEGIN:VEVENT\r\n";
    append_line(out, "UID", task.id + kUidDomain);
    stamp(out, task.createdAt, task.updatedAt);
    const std::int64_t start = *task.scheduledStart;
    if (task.allDay.value_or(false)) {
        const Day day = recurrence::local_day(start, zone);
        append_line(out, "DTSTART;VALUE=DATE", date_value(day));
        // The end date is exclusive: an all-day task on 21 March ends on 22 March.
        append_line(out, "DTEND;VALUE=DATE", date_value(day + date::days{1}));
        append_line(out, "TRANSP", "TRANSPARENT");
    } else {
        const std::int64_t minutes = task.durationMin.value_or(kDefaultMinutes);
        append_line(out, "DTSTART", utc_date_time(start));
        append_line(out, "DTEND", utc_date_time(start + minutes * recurrence::kMinuteMs));
    }
    const bool done = task.status == "done";
    append_line(out, "SUMMARY", escape_text((done ? kDoneMark : "") + task.title));
    if (include_notes && task.notes && !task.notes->empty()) append_line(out, "DESCRIPTION", escape_text(*task.notes));
    out += "END:VEVENT\r\n";
}

// `first` must be the day written as DTSTART, since a monthly rule takes its day of the month from
// it and not from the rule's own fields.
std::string rrule(const records::RecurringRule& rule, Day first) {
    std::string text = "FREQ=";
    const std::int64_t interval = std::max<std::int64_t>(1, rule.interval.value_or(1));
    if (rule.freq == "daily") {
        text += "DAILY";
    } else if (rule.freq == "weekly") {
        text += "WEEKLY;WKST=SU;BYDAY=";
        auto days = rule.weekdays.value_or(std::vector<int>{});
        std::sort(days.begin(), days.end());
        // Weekday 0 is Sunday, and the modulo folds 7 onto it as well; {3, 1} becomes "MO,WE".
        for (std::size_t i = 0; i < days.size(); ++i) text += (i ? "," : "") + std::string(kWeekdays[days[i] % 7]);
    } else {
        // The planner keeps a day past a month's end on its last day: 31 is the last of each month.
        text += "MONTHLY;BYMONTHDAY=";
        const unsigned day = static_cast<unsigned>(date::year_month_day{first}.day());
        if (day <= 28) {
            text += std::to_string(day);
        } else {
            // For 31 this lists 28,29,30,31 and BYSETPOS=-1 picks the last one that the month has:
            // 30 in April, 28 in a common February. A plain BYMONTHDAY=31 would skip those months.
            for (unsigned d = 28; d <= day; ++d) text += (d > 28 ? "," : "") + std::to_string(d);
            text += ";BYSETPOS=-1";
        }
    }
    if (interval > 1) text += ";INTERVAL=" + std::to_string(interval);
    if (rule.endDate) text += ";UNTIL=" + utc_date_time(*rule.endDate);
    return text;
}

// The first occurrence, which RFC 5545 wants as DTSTART; none when the rule selects no day.
std::optional<recurrence::Occurrence> first_occurrence(const records::RecurringRule& rule,
                                                       const date::time_zone& zone) {
    // The search window opens at the rule's start and need only be long enough to hold one
    // occurrence: 31 + 62 = 93 days for a monthly rule of interval 1, 420 days for the other
    // frequencies.
    const std::int64_t days =
        rule.freq == "monthly" ? 31 * std::max<std::int64_t>(1, rule.interval.value_or(1)) + 62 : 7 * 60;
    const auto found = recurrence::expand_occurrences(rule, rule.startDate, rule.startDate + days * kDayMs, zone);
    if (found.empty()) return std::nullopt;
    return found.front();
}

void write_block(std::string& out, const FeedBlock& block, const date::time_zone& zone) {
    const auto& rule = block.rule.rule;
    const auto minute_of_day = recurrence::parse_time_of_day(rule.timeOfDay);
    const auto first = first_occurrence(rule, zone);
    // Both are settled before anything is appended, so a rule with an unreadable time or no
    // occurrence leaves no half-written event; its moved occurrences are dropped with it.
    if (!minute_of_day || !first) return;
    const std::string tzid = ";TZID=" + block.rule.time_zone;
    const std::string length = "PT" + std::to_string(rule.durationMin) + "M";
    out += "BEGIN:VEVENT\r\n";
    append_line(out, "UID", rule.id + kUidDomain);
    stamp(out, rule.createdAt, rule.updatedAt);
    append_line(out, "DTSTART" + tzid, local_date_time(first->day, *minute_of_day));
    append_line(out, "DURATION", length);
    append_line(out, "RRULE", rrule(rule, first->day));
    for (const auto& skipped : block.rule.skipped_dates) {
        // An exclusion has to name the exact start that the rule generates, so the skipped date
        // gets the block's own time and zone.
        if (const auto day = recurrence::parse_date_text(skipped))
            append_line(out, "EXDATE" + tzid, local_date_time(*day, *minute_of_day));
    }
    append_line(out, "SUMMARY", escape_text(rule.title));
    out += "END:VEVENT\r\n";
    for (const auto& moved : block.moved) {
        const auto day = recurrence::parse_date_text(moved.occurrence_date);
        if (!day) continue;
        out += "BEGIN:VEVENT\r\n";
        // The shared UID together with RECURRENCE-ID marks this as a replacement for one
        // occurrence: RECURRENCE-ID holds the original local start, DTSTART the new one in UTC.
        append_line(out, "UID", rule.id + kUidDomain);
        // The later of the two changes counts, so that moving an occurrence can raise SEQUENCE
        // although the rule itself was not saved.
        stamp(out, rule.createdAt, std::max(rule.updatedAt, moved.updated_at));
        append_line(out, "RECURRENCE-ID" + tzid, local_date_time(*day, *minute_of_day));
        append_line(out, "DTSTART", utc_date_time(moved.start));
        append_line(out, "DURATION", "PT" + std::to_string(moved.duration_min) + "M");
        append_line(out, "SUMMARY", escape_text(rule.title));
        out += "END:VEVENT\r\n";
    }
}

}  // namespace

std::string write_feed(const FeedContent& content) {
    const date::time_zone* own_zone = zone_or_null(content.time_zone);
    // An unknown user zone falls back to UTC for the dates of all-day tasks; a block with an
    // unknown zone is left out instead.
    if (!own_zone) own_zone = date::locate_zone("UTC");
    std::string out;
    out.reserve(256 + content.tasks.size() * 320);
    out += "BEGIN:VCALENDAR\r\n";
    append_line(out, "VERSION", "2.0");
    append_line(out, "PRODID", "-//Moradune//Planner feed//JA");
    append_line(out, "CALSCALE", "GREGORIAN");
    append_line(out, "METHOD", "PUBLISH");
    append_line(out, "X-WR-CALNAME", "Moradune");
    append_line(out, "X-WR-TIMEZONE", content.time_zone);
    append_line(out, "REFRESH-INTERVAL;VALUE=DURATION", "PT15M");
    append_line(out, "X-PUBLISHED-TTL", "PT15M");

    // One VTIMEZONE per zone a block uses, from the year of its earliest block.
    std::map<std::string, int> zone_years;
    std::vector<std::pair<const FeedBlock*, const date::time_zone*>> blocks;
    for (const auto& block : content.blocks) {
        const auto* zone = zone_or_null(block.rule.time_zone);
        if (!zone) continue;
        const int year =
            static_cast<int>(date::year_month_day{recurrence::local_day(block.rule.rule.startDate, *zone)}.year());
        // Two blocks in one zone starting in 2026 and 2024 leave 2024, so that the definition
        // reaches back to the older one.
        auto [it, inserted] = zone_years.emplace(block.rule.time_zone, year);
        if (!inserted) it->second = std::min(it->second, year);
        blocks.emplace_back(&block, zone);
    }
    std::set<std::string> defined;
    for (const auto& [name, year] : zone_years) {
        if (auto text = vtimezone(name, year)) {
            out += *text;
            defined.insert(name);
        }
    }
    for (const auto& task : content.tasks) {
        if (task.scheduledStart && task.status != "carried") write_task(out, task, *own_zone, content.include_notes);
    }
    for (const auto& [block, zone] : blocks) {
        // A zone libical cannot describe would leave a TZID no reader resolves.
        if (defined.count(block->rule.time_zone)) write_block(out, *block, *zone);
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

}  // namespace moradune::server::ical
