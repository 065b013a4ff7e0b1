/*
 * Turns the compiled-in JSON table of examples into one self-contained Japanese HTML page and
 * supplies the Content-Security-Policy text that matches it. The renderer walks the table from
 * sections to examples to cells, checking each value's presence and type as it is read, so a bad
 * table ends in an exception and not in a partial page. Results are shown as the table states
 * them; nothing here parses an example's input line. Page and policy are each built on first use
 * and kept, and both depend on the same stylesheet bytes.
 */
#include "syntax/syntax_page.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "auth/encoding.hpp"

namespace moradune::server::syntax {

// The table file, compiled in (cmake/embed_text.cmake).
extern const char* const kExamplesTable;

namespace {

using auth::html_escape;
using nlohmann::json;

// Goes into the page's style element and into the policy's hash from this one constant, including
// the line break right after the opening delimiter. The classes date, time, length and category
// are the kinds that example_row passes to cell, so a rename must be made in both places.
constexpr std::string_view kStylesheet = R"css(
:root { color-scheme: light dark; --bg: #f7f8f7; --card: #fff; --text: #1d2522; --muted: #5f6b66;
  --line: #dde3e0; --date: #3b82f6; --time: #e4644e; --length: #b98c00; --category: #0d9474; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #131816; --card: #1b211f; --text: #e6ece9; --muted: #9aa7a1; --line: #2e3734;
    --date: #8fb2f2; --time: #fb8f78; --length: #facc15; --category: #5fdcb4; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
  font: 15px/1.7 system-ui, "Noto Sans CJK JP", "Hiragino Sans", sans-serif; }
main { max-width: 960px; margin: 0 auto; padding: 40px 24px 64px; }
h1 { font-size: 26px; margin: 0 0 8px; }
h2 { font-size: 18px; margin: 36px 0 6px; padding-top: 8px; border-top: 1px solid var(--line); }
p { margin: 6px 0; }
.base { color: var(--muted); font-size: 13px; }
table { width: 100%; border-collapse: collapse; margin-top: 12px; background: var(--card);
  border: 1px solid var(--line); border-radius: 10px; overflow: hidden; font-size: 14px; }
th, td { text-align: left; vertical-align: top; padding: 7px 10px; border-bottom: 1px solid var(--line); }
th { font-size: 12px; color: var(--muted); font-weight: 600; }
tr:last-child td { border-bottom: none; }
code { font-family: ui-monospace, "Noto Sans Mono CJK JP", monospace; white-space: pre-wrap; }
td.line code { font-weight: 600; }
.value { white-space: pre-wrap; }
.none { color: var(--muted); }
.date { color: var(--date); } .time { color: var(--time); } .length { color: var(--length); }
.category { color: var(--category); }
.note { display: block; color: var(--muted); font-size: 12px; }
)css";

// Sunday comes first because weekday::c_encoding counts from Sunday as 0 to Saturday as 6.
constexpr std::array<const char*, 7> kWeekdays{"日", "月", "火", "水", "木", "金", "土"};

// Wall-clock time without a zone. Values come from local_time, which has checked the ranges, so
// the formatting below does not check them again.
struct LocalTime {
    std::chrono::year_month_day day;
    int hour = 0;
    int minute = 0;
};

// "YYYY-MM-DDTHH:MM", as the table writes local times.
LocalTime local_time(const std::string& text, const std::string& where) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    // Catches trailing text: "2025-06-10T09:30" fills five fields, while "2025-06-10T09:30Z" also
    // fills this one, making the count six and the text refused.
    char tail = 0;
    const bool read =
        std::sscanf(text.c_str(), "%4d-%2u-%2uT%2d:%2d%c", &year, &month, &day, &hour, &minute, &tail) == 5;
    // Building the date checks nothing; ok() below rejects the impossible ones, such as February
    // 30, and the zeros left by a failed read.
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (!read || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        throw std::invalid_argument(where + ": not a local time YYYY-MM-DDTHH:MM: " + text);
    return {date, hour, minute};
}

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "6月10日(火)", with the year when it is not the base time's.
std::string day_text(const LocalTime& time, const LocalTime& base) {
    // The conversion to sys_days needs a valid date. For 2025-06-10 the weekday encodes as 2,
    // which picks 火.
    const std::chrono::weekday weekday{std::chrono::sys_days{time.day}};
    std::string text;
    if (time.day.year() != base.day.year()) text += std::to_string(static_cast<int>(time.day.year())) + "年";
    return text + std::to_string(static_cast<unsigned>(time.day.month())) + "月" +
           std::to_string(static_cast<unsigned>(time.day.day())) + "日(" + kWeekdays.at(weekday.c_encoding()) + ")";
}

// Looks up a required member and throws, naming `where`, when it is absent or of another type. The
// result refers into `object` and lives no longer than it does.
const json& member(const json& object, const char* name, json::value_t type, const std::string& where) {
    const auto found = object.find(name);
    // The JSON parser stores 30 as unsigned and -30 as signed, so a request for an integer has to
    // accept both.
    const bool matches =
        found != object.end() &&
        (found->type() == type || (type == json::value_t::number_integer && found->is_number_unsigned()));
    if (!matches) throw std::invalid_argument(where + ": \"" + name + "\" is missing or of the wrong type");
    return *found;
}

// An absent member and an empty string give the same result; a present member of another type,
// null included, still throws.
std::string optional_string(const json& object, const char* name, const std::string& where) {
    return object.contains(name) ? member(object, name, json::value_t::string, where).get<std::string>()
                                 : std::string();
}

std::string paragraphs(const json& object, const std::string& where) {
    std::string html;
    if (!object.contains("paragraphs")) return html;
    for (const auto& paragraph : member(object, "paragraphs", json::value_t::array, where)) {
        if (!paragraph.is_string()) throw std::invalid_argument(where + ": a paragraph is not text");
        html += "<p>" + html_escape(paragraph.get<std::string>()) + "</p>";
    }
    return html;
}

// `kind` is written unescaped into the class attribute, so pass only fixed class names; `value` is
// escaped here and must arrive raw.
std::string cell(const std::string& kind, const std::string& value) {
    if (value.empty()) return "<td class=\"none\">—</td>";
    return "<td class=\"value " + kind + "\">" + html_escape(value) + "</td>";
}

std::string example_row(const json& example, const LocalTime& base, int base_week_start, const std::string& where) {
    if (!example.is_object()) throw std::invalid_argument(where + ": not an object");
    const auto line = member(example, "line", json::value_t::string, where).get<std::string>();
    const auto title = member(example, "title", json::value_t::string, where).get<std::string>();
    const bool all_day =
        example.contains("allDay") && member(example, "allDay", json::value_t::boolean, where).get<bool>();
    // Both stay empty without a start, and cell then shows a dash for each.
    std::string day;
    std::string clock;
    if (example.contains("start")) {
        const auto start = local_time(member(example, "start", json::value_t::string, where).get<std::string>(), where);
        day = day_text(start, base);
        // An all-day example still needs a full start with hours and minutes, since local_time
        // accepts no bare date; the clock part is just not shown.
        clock = all_day ? "終日" : two_digits(start.hour) + ":" + two_digits(start.minute);
    }
    const std::string length =
        example.contains("durationMin")
            ? std::to_string(member(example, "durationMin", json::value_t::number_integer, where).get<long long>()) +
                  "分"
            : std::string();
    // The # is added only when the member exists, so that a missing category stays empty and
    // becomes a dash.
    const std::string category =
        example.contains("categoryName")
            ? "#" + member(example, "categoryName", json::value_t::string, where).get<std::string>()
            : std::string();
    std::string note = optional_string(example, "note", where);
    const int week_start = example.contains("weekStart")
                               ? member(example, "weekStart", json::value_t::number_integer, where).get<int>()
                               : base_week_start;
    // A week start that differs from the page's changes no date here, only this note, and a note
    // from the table takes precedence. With a page value of 0 and an example value of 1, the row
    // says the week starts on Monday.
    if (week_start != base_week_start && note.empty())
        note = week_start == 1 ? "週の始まりが月曜日の場合" : "週の始まりが日曜日の場合";

    std::string html = "<tr><td class=\"line\"><code>" + html_escape(line) + "</code>";
    if (!note.empty()) html += "<span class=\"note\">" + html_escape(note) + "</span>";
    html += "</td>";
    html += title.empty() ? "<td class=\"none\">(なし)</td>" : "<td class=\"value\">" + html_escape(title) + "</td>";
    return html + cell("date", day) + cell("time", clock) + cell("length", length) + cell("category", category) +
           "</tr>";
}

}  // namespace

std::string render_syntax_page(const json& table) {
    if (!table.is_object()) throw std::invalid_argument("examples table: not an object");
    const auto base =
        local_time(member(table, "now", json::value_t::string, "examples table").get<std::string>(), "now");
    const int week_start = member(table, "weekStart", json::value_t::number_integer, "examples table").get<int>();
    const auto heading = member(table, "heading", json::value_t::string, "examples table").get<std::string>();

    std::string body = "<h1>" + html_escape(heading) + "</h1>" + paragraphs(table, "examples table");
    // day_text leaves out the year when both arguments are the same, so it is written in front:
    // 2025-06-10T09:00 reads "2025年6月10日(火) 09:00".
    body += "<p class=\"base\">例の結果は、" + std::to_string(static_cast<int>(base.day.year())) + "年" +
            day_text(base, base) + " " + two_digits(base.hour) + ":" + two_digits(base.minute) +
            "に入力した場合です。週の始まりは" + (week_start == 1 ? "月曜日" : "日曜日") +
            "です(注記のあるものを除く)。</p>";
    // Counted from 1 for the error messages, which read like "section 2, example 3: not an
    // object".
    std::size_t section_index = 0;
    for (const auto& section : member(table, "sections", json::value_t::array, "examples table")) {
        const std::string where = "section " + std::to_string(++section_index);
        if (!section.is_object()) throw std::invalid_argument(where + ": not an object");
        body += "<section><h2>" +
                html_escape(member(section, "heading", json::value_t::string, where).get<std::string>()) + "</h2>" +
                paragraphs(section, where);
        // A section may consist of text alone; an empty examples list still gives a table with its
        // header row.
        if (section.contains("examples")) {
            body +=
                "<table><thead><tr><th>入力</th><th>タイトル</th><th>日付</th><th>時刻</th><th>長さ</th>"
                "<th>カテゴリ</th></tr></thead><tbody>";
            std::size_t example_index = 0;
            for (const auto& example : member(section, "examples", json::value_t::array, where))
                body += example_row(example, base, week_start, where + ", example " + std::to_string(++example_index));
            body += "</tbody></table>";
        }
        body += "</section>";
    }
    // The stylesheet goes in unescaped and with nothing around it: one added space inside the
    // style element would break the hash match, and browsers would ignore the styles.
    return "<!doctype html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           html_escape(heading) + "</title><style>" + std::string(kStylesheet) + "</style></head><body><main>" + body +
           "</main></body></html>\n";
}

// The first call parses and renders; concurrent first callers wait for it. If that throws, nothing
// is kept and the next call tries again.
const std::string& syntax_page() {
    static const std::string page = render_syntax_page(json::parse(kExamplesTable));
    return page;
}

// Has to be sent as a response header, because browsers ignore frame-ancestors in a meta element.
// With default-src 'none', a script, image or style attribute added to the page would be blocked
// until the policy allows it.
const std::string& syntax_page_security_policy() {
    static const std::string policy = "default-src 'none'; style-src " + auth::csp_hash_source(kStylesheet) +
                                      "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

}  // namespace moradune::server::syntax
