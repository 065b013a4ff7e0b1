// The calendar feed of a user with 2,000 scheduled tasks and a few time blocks, served over
// loopback by the real service: the whole answer, and a conditional request answered 304.
// Each is also given as a multiple of a plain health check over the same connection kind.

#include "bench_tasks.hpp"
#include "http_browser.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace moradune::testing;
using moradune::server::storage::Database;
using moradune::server::storage::Statement;
using Clock = std::chrono::steady_clock;

// Also the row limit of the recursive query that fills the table, so the count printed at the end
// and the rows stored agree.
constexpr int kTasks = 2000;
constexpr int kRuns = 60;

// Times the request kRuns times, one after another, on the steady clock, so a change of the system
// time cannot distort a sample. After sorting it takes the element at size / 2: with 60 samples
// that is index 30, the upper of the two middle ones, without averaging.
double median_ms(const std::function<void()>& request) {
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        request();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    TestServer server({}, [](moradune::server::Options& options) { options.publicHosts = {"planner.example.com"}; });
    const auto user = server.create_user("bench@example.com");
    SyncClient client(server.port(), "Europe/Berlin");
    if (!client.authenticate(user.token)) return 1;
    // Wall-clock time in milliseconds since the epoch, since it is stored in the rows as a
    // timestamp. The steady clock used for timing has no such meaning.
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // 2,000 tasks over the feed's window, every tenth done, with short notes.
    server.server().data().write(user.id, {"tasks"}, [&](Database& db) {
        // One INSERT makes all the rows: n counts from 0 and stops at 1999, as i + 1 must stay
        // below ?2. Starts lie five hours apart around now: i = 0 is 2,000 hours back, i = 400 is
        // now, i = 1999 is 7,995 hours ahead. That last offset is 28,782,000,000 ms, beyond 32
        // bits, hence the cast to BIGINT before the multiplication. The id expression is spliced
        // in as text because it depends on the database's dialect.
        Statement insert(
            db,
            std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
                        "INSERT INTO tasks (id, user_id, title, status, scheduled_start, duration_min, notes, "
                        "created_at, updated_at) SELECT ") +
                random_id_sql(db.dialect()) +
                ", ?1, 'Task number ' || i || ' with a title of ordinary length', "
                "CASE WHEN i % 10 = 0 THEN 'done' ELSE 'open' END, ?3 + (CAST(i AS BIGINT) - 400) * 5 * 3600000, 45, "
                "'Notes, of a line or two; with commas', ?3, ?3 FROM n");
        // ?1 and ?3 occur or can occur several times in the text but are bound once each; a single
        // step then runs the whole insert.
        insert.bind(1, user.id).bind(2, static_cast<std::int64_t>(kTasks)).bind(3, now);
        insert.step();
    });
    // The start date lies 30 days back, so each series is already running now. The LL suffix
    // matters: 30 * 86400000 is 2,592,000,000, more than a 32-bit int holds.
    for (const char* title : {"Sleep", "Lunch", "Gym"}) {
        const auto made = client.mutation("recurring.create", {{"kind", "block"},
                                                               {"title", title},
                                                               {"color", "#64748b"},
                                                               {"durationMin", 60},
                                                               {"freq", "weekly"},
                                                               {"weekdays", {1, 3, 5}},
                                                               {"timeOfDay", "07:00"},
                                                               {"startDate", now - 30LL * 86400000}});
        if (made["ok"] != true) return 1;
    }
    const auto address = client.action("calendarFeedActions.createAddress", {{"includeNotes", true}});
    if (address["ok"] != true) return 1;
    const std::string path = address["value"]["path"];

    HttpBrowser browser(server.port());
    // This request is not timed. It proves that the address is served and supplies the event
    // count, the size and the ETag used below.
    const auto first = browser.get(path);
    if (first.status != 200) return 1;
    int events = 0;
    // Each search starts one character past the last match, so no event is counted twice; the loop
    // ends at npos.
    for (auto at = first.body.find("BEGIN:VEVENT"); at != std::string::npos;
         at = first.body.find("BEGIN:VEVENT", at + 1))
        ++events;
    // Sent back unchanged as If-None-Match, which is what lets the server answer 304 without a
    // body.
    const auto etag = first.header("etag");
    // Measured in the same run and through the same browser object as the two feed figures,
    // because it is the divisor of both ratios.
    const double health = median_ms([&] { browser.get("/healthz"); });
    const double whole = median_ms([&] { browser.get(path); });
    const double unchanged = median_ms([&] { browser.get(path, {{"If-None-Match", etag}}); });
    std::printf("calendar feed, %d tasks and 3 weekly blocks (%d events, %zu KB), median of %d over loopback\n", kTasks,
                events, first.body.size() / 1024, kRuns);
    // The goal is only printed next to the figure; the exit status does not depend on it.
    std::printf("  whole feed (200):        %7.2f ms  (%5.1f x a health check; goal under 50 ms)\n", whole,
                whole / health);
    std::printf("  unchanged feed (304):    %7.2f ms  (%5.1f x a health check)\n", unchanged, unchanged / health);
    std::printf("  health check:            %7.2f ms\n", health);
    return 0;
}
