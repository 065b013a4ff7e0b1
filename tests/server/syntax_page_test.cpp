// The syntax page: made from the examples table, served by every backend, documents or not.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "auth/encoding.hpp"
#include "config/options.hpp"
#include "http/server.hpp"
#include "http_browser.hpp"
#include "syntax/syntax_page.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

namespace {

using moradune::server::syntax::render_syntax_page;
using nlohmann::json;

// The tests render a table of examples to HTML, spoil it to see the refusals, and compare the page
// a server sends with the one made from the table file. This small table covers the variants:
// markup in the text, a date in another year, a note, a week start of its own, an empty title, a
// duration with a category, and a section without examples. Its `now` of 10 June 2025 is the day
// the dates are shown against.
json small_table() {
    return json::parse(R"({
      "now": "2025-06-10T14:30", "weekStart": 0, "heading": "書き方", "paragraphs": ["一行で <書く>"],
      "sections": [
        {"heading": "日付", "examples": [
          {"line": "明日 <b>", "title": "<b>", "start": "2025-06-11T00:00", "allDay": true},
          {"line": "5/3 x", "title": "x", "start": "2026-05-03T00:00", "allDay": true, "note": "来年"},
          {"line": "来週 x", "weekStart": 1, "title": "x", "start": "2025-06-16T00:00", "allDay": true}
        ]},
        {"heading": "長さ", "paragraphs": ["分で"], "examples": [
          {"line": "9時 30分 #仕事", "title": "", "start": "2025-06-11T09:05", "durationMin": 30, "categoryName": "仕事"}
        ]},
        {"heading": "取り消し", "paragraphs": ["クリックで"]}
      ]
    })");
}

TEST(SyntaxPage, ShowsEveryExampleWithItsReadingAndEscapesTheText) {
    const auto page = render_syntax_page(small_table());
    // Each fragment is looked up by itself. 11 June lies in the year of `now` and is shown without
    // the year, while 3 May 2026 is shown with it. The third example sets `weekStart` to 1 against
    // the table's 0, so the page adds a remark about Monday. The empty title appears as a
    // placeholder, and missing values as a dash.
    for (const char* expected : {
             "<h1>書き方</h1><p>一行で &lt;書く&gt;</p>",
             "2025年6月10日(火) 14:30",
             "<code>明日 &lt;b&gt;</code></td><td class=\"value\">&lt;b&gt;</td><td class=\"value "
             "date\">6月11日(水)</td>"
             "<td class=\"value time\">終日</td><td class=\"none\">—</td><td class=\"none\">—</td>",
             // Another year is written out; a note goes under the line.
             "<code>5/3 x</code><span class=\"note\">来年</span>",
             ">2026年5月3日(日)<",
             "<span class=\"note\">週の始まりが月曜日の場合</span>",
             "<td class=\"none\">(なし)</td><td class=\"value date\">6月11日(水)</td><td class=\"value "
             "time\">09:05</td>"
             "<td class=\"value length\">30分</td><td class=\"value category\">#仕事</td>",
             "<h2>取り消し</h2><p>クリックで</p></section>",
         }) {
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    }
    // The table has `<b>` in a line and in a title, so one unescaped place would be found here.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(SyntaxPage, RefusesATableOfTheWrongShapeSayingWhere) {
    // Spoils a new copy of the table each time and returns the message of the refusal. If the
    // table is accepted, "rendered" comes back and the comparison fails with a readable text.
    const auto refusal = [](const std::function<void(json&)>& spoil) {
        auto table = small_table();
        spoil(table);
        try {
            render_syntax_page(table);
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("rendered");
    };
    EXPECT_EQ(refusal([](json& t) { t = json::array(); }), "examples table: not an object");
    EXPECT_EQ(refusal([](json& t) { t["now"] = "10 June"; }), "now: not a local time YYYY-MM-DDTHH:MM: 10 June");
    // The text has the right pattern, but 30 February does not exist. Messages count from one, so
    // `sections[1]` and `examples[0]` become section 2, example 1.
    EXPECT_EQ(refusal([](json& t) { t["sections"][1]["examples"][0]["start"] = "2025-02-30T09:00"; }),
              "section 2, example 1: not a local time YYYY-MM-DDTHH:MM: 2025-02-30T09:00");
    EXPECT_EQ(refusal([](json& t) { t["sections"][0]["examples"][1].erase("title"); }),
              "section 1, example 2: \"title\" is missing or of the wrong type");
    // `durationMin` may be left out, as the other examples in that section do, but if present it
    // must not be a string.
    EXPECT_EQ(refusal([](json& t) { t["sections"][0]["examples"][0]["durationMin"] = "30"; }),
              "section 1, example 1: \"durationMin\" is missing or of the wrong type");
    // A fault outside the examples is reported with the section alone.
    EXPECT_EQ(refusal([](json& t) { t["sections"][2]["paragraphs"] = json::array({1}); }),
              "section 3: a paragraph is not text");
}

// The page is the table file as it stands in the source tree, and a backend without documents
// (the one inside the desktop program) serves it as well as the daemon.
TEST(SyntaxPage, IsServedFromTheBuiltInTableByABackendWithoutDocuments) {
    std::ifstream file(MORADUNE_SYNTAX_EXAMPLES);
    std::stringstream text;
    text << file.rdbuf();
    // A file that cannot be opened gives an empty text, and the test stops here before trying to
    // parse it.
    ASSERT_FALSE(text.str().empty());
    // The table built into the program must match the file, or the two pages would differ.
    EXPECT_EQ(moradune::server::syntax::syntax_page(), render_syntax_page(json::parse(text.str())));

    TempDir dir;
    moradune::testing::TestDatabase database{dir / "data/moradune.db"};
    moradune::server::Options options;
    // Port 0 lets the system choose a free one; `start` returns the port and the browser is given
    // it.
    options.listenPort = 0;
    options.databaseUrl = database.url();
    options.logLevel = moradune::server::LogLevel::error;
    moradune::server::Server server(options);
    moradune::testing::HttpBrowser browser(server.start());

    const auto answer = browser.get("/syntax");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
    // The header must carry the very policy that the syntax module provides for this page.
    EXPECT_EQ(answer.header("content-security-policy"), moradune::server::syntax::syntax_page_security_policy());
    // The body is compared in full, so the server may neither add to the page nor alter it.
    EXPECT_EQ(answer.body, moradune::server::syntax::syntax_page());
    // The route matches the exact path; anything below it is not found.
    EXPECT_EQ(browser.get("/syntax/other").status, 404u);
}

}  // namespace
