// The daemon killed with SIGKILL at random moments while three clients (two of them one
// user's) stream mutations (now and then stopped with SIGTERM instead, which must end it
// cleanly), and started again on the same data, cycle after cycle. After every end the data
// holds each acknowledged mutation and no half of one; the clients then
// send their unanswered mutations again with the same keys and each applies exactly once.
// On PostgreSQL two instances serve the data: the clients of the one that went send theirs
// again to the other, while it is serving the rest.
// MORADUNE_SOAK_CYCLES sets the cycles (the soak runs many), MORADUNE_RELIABILITY_SEED
// replays a run.

#include "accounts.hpp"
#include "daemon_process.hpp"
#include "figures.hpp"
#include "planner_model.hpp"
#include "reliable_client.hpp"
#include "storage/statement.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace {

using namespace moradune::testing;
using namespace moradune::testing::reliability;
using moradune::server::storage::Database;
using moradune::server::storage::Statement;

constexpr int kDefaultCycles = 8;
constexpr std::size_t kInFlight = 4;  // mutations a client has sent and waits for
constexpr int kFewestAnswersBeforeKill = 15;
constexpr int kMostAnswersBeforeKill = 60;
constexpr int kLatestKillMicros = 3000;  // after that many answers, so the kill lands mid-stream
constexpr auto kDeadline = std::chrono::seconds(90);
constexpr std::int64_t kAllTime = 1LL << 52;

int env_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// One client's stream.
struct Lane {
    Lane(boost::asio::io_context& ioc, const Accounts& accounts, std::size_t user, std::string prefix,
         std::uint32_t seed, std::size_t instance)
        : user(user),
          instance(instance),
          work(prefix, seed),
          client(ioc, dial, "durability-" + prefix, [&accounts, user] { return accounts.token(user); }) {
        client.keep_subscribed(1, "tasks.list");
        client.keep_subscribed(2, "tasks.doneRange", {{"from", 0}, {"to", kAllTime}});
        client.keep_subscribed(3, "categories.list");
    }

    // What the client's queries show of its records.
    const Reading& shown() const {
        if (!shown_at || *shown_at != client.transitions()) {
            shown_ = read_state(records_in_lists(client.result(1), client.result(2), client.result(3)), work.prefix());
            shown_at = client.transitions();
        }
        return shown_;
    }

    bool settled() const { return client.ready() && client.unanswered() == 0 && shown().state == work.planned(); }

    std::size_t user;
    std::size_t instance;  // the daemon it dials
    Dial dial;
    Workload work;
    ReliableClient client;
    std::size_t answered = 0;  // results arrive in the order the mutations were sent

private:
    mutable Reading shown_;
    mutable std::optional<std::uint64_t> shown_at;
};

struct Totals {
    int kills = 0;
    int stops = 0;
    std::size_t unanswered_at_end = 0;
    std::size_t committed_unanswered = 0;  // the daemon went before its answer did
    std::size_t ran_on_resend = 0;
};

std::vector<std::int64_t> recorded_requests(Database& db, const std::string& client_id) {
    Statement rows(db, "SELECT request_id FROM mutation_results WHERE client_id = ?1 ORDER BY request_id");
    rows.bind(1, client_id);
    std::vector<std::int64_t> ids;
    while (rows.step()) ids.push_back(rows.column_int64(0));
    return ids;
}

// With the daemon gone: what the data holds is what some prefix of each stream made, one
// that includes every answered mutation, and the server's record of committed keys is that
// very prefix. Answers how many of each lane's mutations had committed.
std::vector<std::size_t> check_data(const TestDatabase& database, const Accounts& accounts,
                                    const std::vector<std::unique_ptr<Lane>>& lanes) {
    std::vector<std::size_t> committed;
    const auto db = database.open();
    const Snapshot snapshot(*db);
    for (const auto& lane : lanes) {
        SCOPED_TRACE(lane->client.client_id());
        const auto recorded = recorded_requests(*db, lane->client.client_id());
        const std::size_t count = recorded.size();
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(recorded[i], static_cast<std::int64_t>(i + 1))
                << "the committed keys are not a prefix of the stream";
        EXPECT_LE(count, lane->work.size()) << "keys committed that were never sent";
        EXPECT_GE(count, lane->answered) << "acknowledged mutations lost";

        const Reading stored = read_state(records_in_database(*db, accounts.id(lane->user)), lane->work.prefix());
        for (const auto& fault : stored.faults) ADD_FAILURE() << "half applied: " << fault;
        const PlannerState expected = lane->work.after(count);
        EXPECT_TRUE(stored.state == expected) << difference(expected, stored.state);
        // A mutation answered once its key had committed named the records of its first run.
        for (const auto& [key, id] : lane->work.task_ids()) {
            if (const auto found = stored.task_ids.find(key); found != stored.task_ids.end()) {
                EXPECT_EQ(found->second, id) << "task " << key;
            }
        }
        committed.push_back(count);
    }
    return committed;
}

std::string storage_name() { return testing_postgres() ? "PostgreSQL" : "SQLite"; }

TEST(Durability, AcknowledgedMutationsSurviveKillNineAndUnansweredOnesApplyOnceWhenSentAgain) {
    const int cycles = env_number("MORADUNE_SOAK_CYCLES", kDefaultCycles);
    const auto seed =
        static_cast<std::uint32_t>(env_number("MORADUNE_RELIABILITY_SEED", static_cast<int>(std::random_device{}())));
    SCOPED_TRACE("MORADUNE_RELIABILITY_SEED=" + std::to_string(static_cast<int>(seed)));
    std::mt19937 rng(seed);

    TempDir dir;
    const TestDatabase database(dir / "data/moradune.db");
    const Accounts accounts(database, 2, "durability");
    std::vector<std::unique_ptr<DaemonProcess>> daemons;
    for (int i = 0; i < (testing_postgres() ? 2 : 1); ++i)
        daemons.push_back(
            std::make_unique<DaemonProcess>(database.url(), dir / ("daemon" + std::to_string(i) + ".log")));
    const std::size_t last = daemons.size() - 1;

    boost::asio::io_context ioc;
    std::vector<std::unique_ptr<Lane>> lanes;
    lanes.push_back(std::make_unique<Lane>(ioc, accounts, 0, "a0-", rng(), 0));
    lanes.push_back(std::make_unique<Lane>(ioc, accounts, 0, "a1-", rng(), 0));
    lanes.push_back(std::make_unique<Lane>(ioc, accounts, 1, "b0-", rng(), last));
    // The daemon with the most clients goes.
    const auto victim = [&] {
        std::vector<int> clients(daemons.size());
        for (const auto& lane : lanes) ++clients[lane->instance];
        return static_cast<std::size_t>(std::max_element(clients.begin(), clients.end()) - clients.begin());
    };
    std::size_t gone = 0;

    bool streaming = false;
    int answers_this_cycle = 0;
    int kill_after = 0;
    bool kill_set = false;
    boost::asio::steady_timer kill_timer(ioc);
    Totals totals;
    const auto top_up = [&](Lane& lane) {
        while (streaming && lane.client.unanswered() < kInFlight) {
            const Step& step = lane.work.next(now_ms());
            lane.client.mutate(step.function, step.args);
        }
    };
    for (auto& lane : lanes) {
        lane->client.on_result = [&, lane = lane.get()](std::int64_t request_id, const Json& result) {
            const auto index = static_cast<std::size_t>(request_id - 1);
            EXPECT_EQ(index, lane->answered) << "results out of order";
            if (result.value("ok", false)) lane->work.answered(index, result["value"]);
            else
                ADD_FAILURE() << lane->work.step(index).function << " " << lane->work.step(index).args.dump()
                              << " refused: " << result.dump();
            ++lane->answered;
            ++answers_this_cycle;
            top_up(*lane);
            if (streaming && !kill_set && answers_this_cycle >= kill_after) {
                kill_set = true;
                kill_timer.expires_after(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, kLatestKillMicros)(rng)));
                kill_timer.async_wait([&](boost::system::error_code error) {
                    if (error) return;
                    gone = victim();
                    DaemonProcess& daemon = *daemons[gone];
                    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                        EXPECT_EQ(daemon.stop(), 0) << "stopped mid-stream, the daemon failed:\n" << daemon.log_tail();
                        ++totals.stops;
                    } else {
                        daemon.kill_hard();
                        ++totals.kills;
                    }
                    for (auto& lane : lanes)
                        if (lane->instance == gone) lane->dial.open = false;
                    streaming = false;
                });
            }
        };
        lane->client.start();
    }
    const auto report = [&] {
        std::string text;
        for (const auto& lane : lanes) {
            text += lane->client.client_id() + ": " + std::to_string(lane->client.unanswered()) + " unanswered, " +
                    (lane->client.ready() ? "ready" : "not ready") + "; " +
                    difference(lane->work.planned(), lane->shown().state) + "\n";
            for (const auto& fault : lane->client.faults) text += "  " + fault + "\n";
        }
        for (const auto& daemon : daemons) text += "daemon log:\n" + daemon->log_tail();
        return text;
    };

    for (int cycle = 0;; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        for (const auto& daemon : daemons) {
            if (!daemon->running()) {
                ASSERT_NO_THROW(daemon->start()) << daemon->log_tail();
            }
        }
        for (auto& lane : lanes) lane->dial = {daemons[lane->instance]->port(), true};
        // Everything sent again has its answer, and every query shows the whole stream.
        ASSERT_TRUE(run_until(
            ioc, [&] { return std::all_of(lanes.begin(), lanes.end(), [](const auto& l) { return l->settled(); }); },
            kDeadline))
            << report();
        if (cycle == cycles) break;

        answers_this_cycle = 0;
        kill_after = std::uniform_int_distribution<int>(kFewestAnswersBeforeKill, kMostAnswersBeforeKill)(rng);
        kill_set = false;
        streaming = true;
        for (auto& lane : lanes) top_up(*lane);
        ASSERT_TRUE(run_until(
            ioc,
            [&] {
                return !daemons[gone]->running() && std::none_of(lanes.begin(), lanes.end(), [&](const auto& l) {
                    return l->instance == gone && l->client.connected();
                });
            },
            kDeadline))
            << report();

        const auto committed = check_data(database, accounts, lanes);
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const auto& lane = *lanes[i];
            if (lane.instance != gone) continue;  // still connected: its answers are on the way
            totals.unanswered_at_end += lane.work.size() - lane.answered;
            totals.committed_unanswered += committed[i] - lane.answered;
            totals.ran_on_resend += lane.work.size() - committed[i];
        }
        if (HasFailure()) return;
        // Its clients go to the other instance, if there is one.
        for (auto& lane : lanes)
            if (lane->instance == gone) lane->instance = (gone + 1) % daemons.size();
    }
    for (auto& lane : lanes) lane->client.shut_down();
    for (const auto& daemon : daemons) EXPECT_EQ(daemon->stop(), 0) << daemon->log_tail();
    ioc.restart();
    ioc.run();

    const auto committed = check_data(database, accounts, lanes);
    std::size_t acknowledged = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_EQ(committed[i], lanes[i]->work.size());
        EXPECT_TRUE(lanes[i]->client.faults.empty()) << report();
        acknowledged += lanes[i]->answered;
    }
    report_figure("durability-" + std::string(testing_postgres() ? "postgresql" : "sqlite"),
                  "durability (" + storage_name() + (daemons.size() > 1 ? ", 2 instances" : "") +
                      "): " + std::to_string(totals.kills) + " kill -9 and " + std::to_string(totals.stops) +
                      " SIGTERM cycles mid-stream, " + std::to_string(lanes.size()) + " clients of 2 users, " +
                      std::to_string(acknowledged) + " acknowledged mutations all present, " +
                      std::to_string(totals.unanswered_at_end) + " unanswered at the end of a cycle" +
                      (daemons.size() > 1 ? ", sent again to the other instance" : "") + " (" +
                      std::to_string(totals.committed_unanswered) + " had committed, " +
                      std::to_string(totals.ran_on_resend) +
                      " ran when sent again), each applied once, 0 half applied");
}

}  // namespace
