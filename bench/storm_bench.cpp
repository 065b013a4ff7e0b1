// The reconnect storm against the real daemon: 200 clients of 20 users subscribed to their
// tasks and categories, the daemon killed with SIGKILL and started again on the same data,
// round after round. Measured from the moment it listens again: until every client has
// reconnected, authenticated and had its subscriptions answered, and until every mutation
// left pending (a quarter committed with the answer lost, a quarter never run) has settled
// and every client shows exactly its user's records. On SQLite, then on PostgreSQL.

#include "storm.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace moradune::testing;
using namespace moradune::testing::reliability;

constexpr int kRounds = 10;

struct Spread {
    double p50 = 0, p95 = 0;
};

Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.95)};
}

bool measure(const char* storage) {
    TempDir dir;
    const TestDatabase database(dir / "data/moradune.db");
    const StormOptions options;
    Storm storm(database, dir.path(), options);
    if (const auto faults = storm.start(); !faults.empty()) {
        std::fprintf(stderr, "moradune_bench_storm: the storm did not start: %s\n", faults.front().c_str());
        return false;
    }
    std::vector<double> start, resubscribed, settled;
    std::size_t pending = 0;
    for (int round = 0; round < kRounds; ++round) {
        const RoundOutcome outcome = storm.restart(Restart::kill);
        if (!outcome.faults.empty()) {
            std::fprintf(stderr, "moradune_bench_storm: round %d: %s\n", round, outcome.faults.front().c_str());
            return false;
        }
        start.push_back(outcome.start_ms);
        resubscribed.push_back(outcome.resubscribed_ms);
        settled.push_back(outcome.settled_ms);
        pending += outcome.pending;
    }
    storm.finish();
    const auto row = [&](const char* what, const std::vector<double>& samples) {
        const Spread s = spread(samples);
        std::printf("%-62s %8.1f ms %8.1f ms %8.2f ms\n", what, s.p50, s.p95,
                    s.p50 / static_cast<double>(options.clients));
    };
    std::printf("%-62s %11s %11s %11s\n",
                (std::string("reconnect storm, ") + storage + ", 200 clients of 20 users").c_str(), "p50", "p95",
                "p50/client");
    row("kill -9, then the daemon started again until it listens", start);
    row("listening -> every client reconnected and resubscribed", resubscribed);
    row("listening -> pending mutations settled, all results correct", settled);
    std::printf("(%d rounds, %zu pending mutations settled)\n", kRounds, pending);
    return true;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The Google Benchmark flags scripts/bench passes to every benchmark are ignored.
    try {
        if (!measure("SQLite")) return 1;
        setenv("MORADUNE_TEST_STORAGE", "postgresql", 1);
        if (!measure("PostgreSQL")) return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "moradune_bench_storm: %s\n", error.what());
        return 1;
    }
    return 0;
}
