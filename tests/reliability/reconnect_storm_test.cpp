// 200 clients through a kill -9 and a stop of the real daemon: all come back, and what they
// had pending settles exactly once (support/storm.hpp sets the scene).

#include "figures.hpp"
#include "storm.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

namespace {

using namespace moradune::testing;
using namespace moradune::testing::reliability;

// Shows at most 20 faults and counts the rest: 25 faults give 20 lines and "... 5 more".
std::string lines(const std::vector<std::string>& faults) {
    std::string text;
    for (std::size_t i = 0; i < faults.size() && i < 20; ++i) text += faults[i] + "\n";
    if (faults.size() > 20) text += "... " + std::to_string(faults.size() - 20) + " more\n";
    return text;
}

// One storm goes through both restarts, so the stop meets clients that have already come back from
// the kill. A failed start ends the test, while the checks in the rounds only record failures, so
// the second round and the figure still follow a bad first one.
TEST(ReconnectStorm, TwoHundredClientsResubscribeAndTheirPendingMutationsSettleOnce) {
    TempDir dir;
    // Declared between the directory and the storm so that destruction runs the other way: the
    // storm first, then the database, the directory last.
    const TestDatabase database(dir / "data/moradune.db");
    const StormOptions options;
    Storm storm(database, dir.path(), options);
    const auto started = storm.start();
    ASSERT_TRUE(started.empty()) << lines(started) << storm.log_tail();

    std::size_t reconnections = 0, resubscribed = 0, pending = 0, settled = 0, first_results = 0;
    for (const Restart how : {Restart::kill, Restart::stop}) {
        SCOPED_TRACE(how == Restart::kill ? "kill -9" : "stop");
        const RoundOutcome round = storm.restart(how);
        EXPECT_TRUE(round.faults.empty()) << lines(round.faults) << storm.log_tail();
        EXPECT_EQ(round.resubscribed, options.clients);
        // A quarter had committed with the answer lost; under kill -9 another quarter had sent
        // theirs to a paused daemon, which never ran them.
        EXPECT_EQ(round.first_results, options.clients / 4);
        if (how == Restart::kill) {
            // With 200 clients that is 100 pending, 50 of them answered with their first result.
            // After a stop the number is not fixed here; it only has to equal the number settled.
            EXPECT_EQ(round.pending, options.clients / 2);
        }
        EXPECT_EQ(round.settled, round.pending);
        // The sums over both rounds serve only the figure reported at the end.
        reconnections += round.clients;
        resubscribed += round.resubscribed;
        pending += round.pending;
        settled += round.settled;
        first_results += round.first_results;
    }
    const auto finished = storm.finish();
    EXPECT_TRUE(finished.empty()) << lines(finished);
    report_figure(std::string("reconnect-storm-") + (testing_postgres() ? "postgresql" : "sqlite"),
                  "reconnect storm (" + std::string(testing_postgres() ? "PostgreSQL" : "SQLite") +
                      "): " + std::to_string(options.clients) + " clients of " + std::to_string(options.users) +
                      " users through a kill -9 and a stop, " + std::to_string(resubscribed) + " of " +
                      std::to_string(reconnections) + " reconnections resubscribed with exactly their records, " +
                      std::to_string(settled) + " of " + std::to_string(pending) + " pending mutations settled (" +
                      std::to_string(first_results) + " answered again with their first result), " +
                      std::to_string(finished.size()) + " duplicates");
}

}  // namespace
