// 200 sign-ups at once from many loopback addresses while another user keeps writing: how
// long that user's mutations take (the goal: p99 under 50 ms), beside the same mutations with
// nobody signing up, and how the sign-ups were answered.

#include "auth_steps.hpp"
#include "http_browser.hpp"
#include "sync_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace moradune::testing;
using Clock = std::chrono::steady_clock;

constexpr int kSignUps = 200;
constexpr int kAddresses = 50;
constexpr int kQuietMutations = 300;

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};

// Takes its samples by value because it sorts them. A quantile is the sample at the rounded-down
// rank: with 300 samples, 0.99 * 299 = 296.01 picks index 296, the fourth slowest. The samples
// must not be empty, as size() - 1 would wrap round.
Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    return {at(0.5), at(0.99), samples.back(), samples.size()};
}

double timed_mutation(SyncClient& client, int n) {
    const auto start = Clock::now();
    const auto done = client.mutation("tasks.create", {{"title", "bench " + std::to_string(n)}});
    // A refused mutation may come back quicker than a real one, so it ends the run instead of
    // counting as a sample.
    if (done.at("ok") != true) throw std::runtime_error("a mutation failed: " + done.dump());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    TestServer server;
    HttpBrowser owner(server.port());
    const auto user = sign_up(owner, "writer@example.com");
    SyncClient writer(server.port());
    if (!writer.authenticate(user.backend_token)) return 1;

    std::vector<double> quiet;
    for (int i = 0; i < kQuietMutations; ++i) quiet.push_back(timed_mutation(writer, i));

    std::vector<std::future<unsigned>> sign_ups;
    const auto flood_start = Clock::now();
    for (int i = 0; i < kSignUps; ++i) {
        // The async policy matters: a deferred task would never report ready, and the loop on
        // running() would not end. The index is captured by value because the loop goes on
        // changing it.
        sign_ups.push_back(std::async(std::launch::async, [&, i] {
            HttpBrowser browser(server.port());
            browser.set_source("127.0.3." + std::to_string(i % kAddresses + 1));
            return submit_password(browser, new_challenge(), "sign-up", "flood" + std::to_string(i) + "@example.com",
                                   "correct horse")
                .status;
        }));
    }
    std::vector<double> loaded;
    // A zero wait only looks at each future and leaves its result in place for get() further down.
    const auto running = [&] {
        return std::any_of(sign_ups.begin(), sign_ups.end(),
                           [](auto& f) { return f.wait_for(std::chrono::seconds(0)) != std::future_status::ready; });
    };
    // At least 50 samples are taken even when the sign-ups finish early. Numbering goes on from
    // 300, so no title repeats one of the quiet run.
    for (int i = 0; running() || i < 50; ++i) loaded.push_back(timed_mutation(writer, kQuietMutations + i));
    // Read after the last mutation, so this is an upper bound on the time the sign-ups took.
    const double flood_ms = std::chrono::duration<double, std::milli>(Clock::now() - flood_start).count();
    std::map<unsigned, int> answers;
    for (auto& sign_up : sign_ups) ++answers[sign_up.get()];

    const auto q = spread(quiet);
    const auto l = spread(loaded);
    std::printf("%-58s %9s %9s %9s %7s\n", "another user's tasks.create", "p50 ms", "p99 ms", "max ms", "n");
    std::printf("%-58s %9.2f %9.2f %9.2f %7zu\n", "  with nobody signing up", q.p50, q.p99, q.max, q.count);
    std::printf("%-58s %9.2f %9.2f %9.2f %7zu\n", "  during 200 parallel sign-ups from 50 addresses", l.p50, l.p99,
                l.max, l.count);
    // The floor of 0.001 ms keeps the ratio finite should the quiet p99 be zero.
    std::printf("goal: p99 under 50 ms during the sign-ups: %s (%.1fx the quiet p99)\n", l.p99 < 50 ? "met" : "MISSED",
                l.p99 / std::max(q.p99, 0.001));
    std::printf("the sign-ups, answered within %.0f ms:", flood_ms);
    for (const auto& [status, count] : answers) {
        const char* what = status == 303   ? "made"
                           : status == 503 ? "refused at once, hashing queue full"
                           : status == 429 ? "throttled"
                                           : "other";
        std::printf(" %d %s (%u);", count, what, status);
    }
    std::printf("\n");
    return 0;
}
