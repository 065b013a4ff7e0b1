// The live-query path end to end over loopback: how long a mutation on one document takes to
// reach a second subscribed document, what re-running the task list costs, and how much
// memory an idle connection holds. Every figure is also given as a multiple of a protocol
// round trip over loopback measured in the same run, and the live-query goals are judged at
// the end, each beside its baseline from this run.

#include "functions/domain.hpp"
#include "bench_tasks.hpp"
#include "goals.hpp"
#include "functions/registry.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync/result_diff.hpp"
#include "sync_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace moradune::testing;
using moradune::server::storage::Database;
using moradune::server::storage::Statement;
using Clock = std::chrono::steady_clock;

// The printed labels and goal texts spell out 2000, 20000 and 100 by hand, so they have to follow
// any change to these constants.
constexpr int kTasksPerUser = 2000;
constexpr int kLargeList = 20000;
constexpr int kManyUsers = 100;
constexpr int kRoundTrips = 2000;
constexpr int kOneUserMutations = 400;
constexpr int kManyUserMutations = 1000;
constexpr int kListRuns = 100;
constexpr int kIdleConnections = 400;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double p50 = 0, p99 = 0, mean = 0;
};

// Works on its own copy, which it sorts. Ranks are rounded down: of 400 samples, 0.99 * 399 =
// 395.01 picks index 395. An empty vector is not allowed, since size() - 1 would wrap round and
// the mean would divide by zero.
Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    return {at(0.5), at(0.99),
            std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size())};
}

// A protocol message the server answers at once without touching the data.
double round_trip_ms(SyncClient& client) {
    // Each ping is matched with whatever message comes next on the connection, without a look at
    // its type, so nothing else may be on its way to this client while the loop runs.
    std::vector<double> samples;
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto start = Clock::now();
        client.send_text(R"({"type":"ping"})");
        client.next();
        samples.push_back(ms_since(start));
    }
    return spread(samples).p50;
}

// One user's task list open on two connections: changes go out through the writer, and their
// arrival is timed on the reader. The task ids are kept so that each round can pick a task to
// retitle.
struct Document {
    TestUser user;
    std::vector<std::string> tasks;
    std::unique_ptr<SyncClient> writer;
    std::unique_ptr<SyncClient> reader;
};

Document open_document(TestServer& server, int index, int tasks = kTasksPerUser) {
    Document document{server.create_user("user" + std::to_string(index) + "@example.com"), {}, nullptr, nullptr};
    // The tasks are in place before either client subscribes, so the first result already holds
    // the full list and later mutations are measured against that size.
    add_tasks(server, document.user.id, tasks);
    document.tasks = task_ids(server, document.user.id);
    // The writer subscribes as well, so each mutation concerns two subscriptions of the same user,
    // not just the one being timed.
    for (auto* client : {&document.writer, &document.reader}) {
        *client = std::make_unique<SyncClient>(server.port());
        if (!(*client)->authenticate(document.user.token)) throw std::runtime_error("the token was refused");
        (*client)->subscribe(1, "tasks.list");
    }
    return document;
}

// One task retitled on the writer's document, timed until the reader's transition arrives.
double mutation_to_transition_ms(Document& document, int round) {
    // Walks through the tasks and starts over at the end: with 2000 tasks, round 399 takes index
    // 399 and round 2000 would return to index 0.
    const auto& id = document.tasks[static_cast<std::size_t>(round) % document.tasks.size()];
    const auto start = Clock::now();
    const auto request = document.writer->send_call("mutation", "tasks.update",
                                                    {{"id", id}, {"title", "Retitled " + std::to_string(round)}});
    const Json transition = document.reader->next_of_type("transition");
    // Uses the arrival time held by the reader, not the time now, so work done after the arrival
    // stays out of the sample.
    const double elapsed = std::chrono::duration<double, std::milli>(document.reader->arrived_at() - start).count();
    // The writer's own answer is collected only after the elapsed time is fixed. It still has to
    // be read each round, both to learn whether the mutation succeeded and to match it with its
    // request.
    const Json result = document.writer->wait_result("mutationResult", request);
    // Only a transition with exactly one query, sent as a diff, counts. Anything else would mean
    // that a different path was timed, so the run stops, quoting at most 300 characters of the
    // transition because a full list could be huge.
    if (result["ok"] != true || transition["queries"].size() != 1 || !transition["queries"][0].contains("diff"))
        throw std::runtime_error("unexpected answer: " + result.dump() + " " + transition.dump().substr(0, 300));
    return elapsed;
}

// A re-run as the service does it after a commit: the task list's query in a read
// transaction, then its comparison with the result the client holds.
struct Rerun {
    Spread whole, comparison;
};

// Calls the tasks.list handler directly from a registry of its own, so neither the network nor
// message handling is in the figures. The same held result is passed to every run's comparison. It
// starts out empty, so the first run has no earlier list to compare with.
Rerun list_rerun_ms(TestServer& server, const TestUser& user) {
    moradune::server::functions::Registry registry;
    moradune::server::functions::register_domain_functions(registry);
    const auto* list = registry.find("tasks.list");
    moradune::server::sync::HeldResult held;
    std::vector<double> samples, comparisons;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One lease spans all runs and is obtained before the first clock reading, so waiting for the
    // database is in none of the samples.
    server.server().data().leased([&](Database& db) {
        for (int i = 0; i < kListRuns; ++i) {
            const auto start = Clock::now();
            moradune::server::sync::Transaction transaction(db, moradune::server::sync::Transaction::Mode::read);
            moradune::server::functions::CallContext context{
                .db = db, .user_id = user.id, .now_ms = now, .time_zone = "UTC"};
            const Json value = list->handler(context, Json::object());
            transaction.commit();
            // The transaction is committed before the comparison starts. The two figures overlap:
            // the whole runs from the start of the transaction to the end of the comparison, and
            // the comparison is its last part, not an addition to it.
            const auto compared = Clock::now();
            moradune::server::sync::update_for_value(held, value);
            comparisons.push_back(ms_since(compared));
            samples.push_back(ms_since(start));
        }
    });
    return {spread(samples), spread(comparisons)};
}

// Growth of this process per connection, in KB. The test server runs in this same process, which
// is why its memory can be read from here.
struct Memory {
    double resident_kb = 0;
    double heap_kb = 0;  // allocated and not freed
};

double heap_in_use_kb() {
    const auto info = mallinfo2();
    // Large blocks that malloc maps separately are counted in hblkhd and not in uordblks, so the
    // two are added to get everything in use.
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// In a child process, so that the clients' own memory does not count: opens `count`
// connections, authenticates them (and subscribes them to the task list when asked), says
// so, and holds them until its input closes.
int hold_connections(std::uint16_t port, int count, const std::string& token, bool subscribe) {
    // The vector owns the connections, so they stay open while the function waits on its input and
    // close when it returns.
    std::vector<std::unique_ptr<SyncClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<SyncClient>(port));
        clients.back()->authenticate(token);
        if (subscribe) clients.back()->subscribe(1, "tasks.list");
    }
    // The flush is needed: the parent sits in read() on the other end of this pipe until the word
    // arrives.
    std::cout << "ready" << std::endl;
    std::string ignored;
    // Returns at end of input, which comes when the parent closes its end of the pipe.
    std::getline(std::cin, ignored);
    return 0;
}

// Reads this process's memory, starts a child that opens the connections, reads the memory again
// once the child says it is ready, and then lets it go. The difference is divided by the number of
// connections: a growth of 8000 KB over 400 connections is 20 KB each.
Memory idle_connection_memory(std::uint16_t port, const std::string& token, bool subscribe) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    // Taken before the fork, so that whatever the server allocates for the new connections falls
    // between the two readings.
    const long before = resident_kb();
    const double heap_before = heap_in_use_kb();
    const pid_t child = fork();
    if (child == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        // The child has to drop its copy of the write end. While it held that, its own input would
        // never reach the end and it would wait for ever.
        close(to_child[1]);
        close(from_child[0]);
        const std::string self = "/proc/self/exe";
        const std::string port_text = std::to_string(port), count_text = std::to_string(kIdleConnections);
        // The program is started afresh because a forked copy of a threaded process has only the
        // calling thread. The arguments make argc 6, which is what main tests for, and their order
        // has to match the one main reads.
        execl(self.c_str(), "moradune_bench_sync", "--hold", port_text.c_str(), count_text.c_str(), token.c_str(),
              subscribe ? "subscribe" : "bare", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers copied from the parent, and
        // the closing of the pipe makes the parent's read return 0.
        _exit(127);
    }
    close(to_child[0]);
    // With this copy of the write end left open, a child that died early would leave the read
    // below blocked instead of ending it with 0.
    close(from_child[1]);
    char ready[16] = {};
    if (read(from_child[0], ready, sizeof ready - 1) <= 0) throw std::runtime_error("the connection holder failed");
    usleep(200 * 1000);  // let the last answers drain
    // Both readings have to come before the child's input is closed, while the connections are
    // still held.
    const long after = resident_kb();
    const double heap_after = heap_in_use_kb();
    // Ends the child's getline; waitpid then waits until the child has gone, so its connections do
    // not linger into the next measurement.
    close(to_child[1]);
    waitpid(child, nullptr, 0);
    close(from_child[0]);
    return {static_cast<double>(after - before) / kIdleConnections, (heap_after - heap_before) / kIdleConnections};
}

void print(const std::string& what, double ms, double baseline) {
    std::printf("%-58s %9.3f ms  %7.1fx\n", what.c_str(), ms, ms / baseline);
}

std::string times(double figure, double baseline) {
    char text[32];
    std::snprintf(text, sizeof text, " (%.1fx)", figure / baseline);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The child started by idle_connection_memory comes in here. The test precedes the creation of
    // the TestServer, so the child only holds client connections.
    if (argc == 6 && std::string(argv[1]) == "--hold")
        return hold_connections(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]), argv[4],
                                std::string(argv[5]) == "subscribe");
    // Other arguments (the Google Benchmark flags scripts/bench passes to every benchmark) are ignored.
    try {
        TestServer server({}, set_bench_limits);
        // First, while the service's heap holds nothing freed that new connections could reuse.
        const auto idle = server.create_user("idle@example.com");
        const Memory bare = idle_connection_memory(server.port(), idle.token, false);

        std::vector<Document> documents;
        documents.push_back(open_document(server, 0));
        // This refers into the vector, and the push_backs further down may move its elements. It
        // is used only before them; later code goes through documents[0] again.
        const auto& user = documents[0].user;
        // These connections use the account of the document already open, so the figure is the
        // cost of one more subscriber to a list that is already being served.
        const Memory subscribed = idle_connection_memory(server.port(), user.token, true);

        // Measured while a single document is open, and then used as the divisor for every latency
        // row below.
        const double baseline = round_trip_ms(*documents[0].writer);
        std::printf("%-58s %9.3f ms  %7s\n", "loopback round trip of a protocol message (p50)", baseline, "1.0x");
        std::vector<double> one_user;
        for (int i = 0; i < kOneUserMutations; ++i) one_user.push_back(mutation_to_transition_ms(documents[0], i));
        const auto one = spread(one_user);
        print("mutation -> transition, 1 user, 2000 tasks (p50)", one.p50, baseline);
        print("mutation -> transition, 1 user, 2000 tasks (p99)", one.p99, baseline);

        const auto rerun = list_rerun_ms(server, documents[0].user);
        print("tasks.list re-run over 2000 tasks, query and comparison (p50)", rerun.whole.p50, baseline);
        print("... of which the comparison with the held result (p50)", rerun.comparison.p50, baseline);

        // Starts at 1 because document 0 is already open. The 1000 mutations then go round the 100
        // documents, ten to each.
        for (int u = 1; u < kManyUsers; ++u) documents.push_back(open_document(server, u));
        std::vector<double> many_users;
        for (int i = 0; i < kManyUserMutations; ++i)
            many_users.push_back(
                mutation_to_transition_ms(documents[static_cast<std::size_t>(i) % documents.size()], i));
        const auto many = spread(many_users);
        print("mutation -> transition, 100 users x 2 documents (p50)", many.p50, baseline);
        print("mutation -> transition, 100 users x 2 documents (p99)", many.p99, baseline);

        std::printf("%-58s %9.1f KB resident, %.1f KB heap\n", "memory per idle connection (authenticated)",
                    bare.resident_kb, bare.heap_kb);
        std::printf("%-58s %9.1f KB resident, %.1f KB heap\n", "... with a tasks.list subscription of 2000 tasks",
                    subscribed.resident_kb, subscribed.heap_kb);

        // Indexes 0 to 99 are taken, so kManyUsers is the first that gives a new e-mail address.
        // The other documents stay open during this measurement.
        Document large = open_document(server, kManyUsers, kLargeList);
        std::vector<double> large_samples;
        for (int i = 0; i < kOneUserMutations; ++i) large_samples.push_back(mutation_to_transition_ms(large, i));
        const auto twenty = spread(large_samples);
        print("mutation -> transition, 1 user, 20000 tasks (p50)", twenty.p50, baseline);
        print("mutation -> transition, 1 user, 20000 tasks (p99)", twenty.p99, baseline);

        using moradune::bench::figure_text;
        const std::string round_trip = "round trip " + figure_text(baseline, "ms");
        // Both kinds of connection are authenticated, so the difference leaves the cost of the
        // subscription alone: 60 KB with it and 45 KB without would give 15 KB, within the goal.
        const double extra_document = subscribed.heap_kb - bare.heap_kb;
        for (const auto& goal : std::vector<moradune::bench::Goal>{
                 {"mutation -> transition, 2000 tasks, p50", one.p50, "ms", "<= 2 ms",
                  round_trip + times(one.p50, baseline), one.p50 <= 2},
                 {"mutation -> transition, 2000 tasks, p99", one.p99, "ms", "<= 5 ms",
                  round_trip + times(one.p99, baseline), one.p99 <= 5},
                 {"mutation -> transition, 20000 tasks, p50", twenty.p50, "ms", "<= 1.5 x at 2000",
                  "2000 tasks " + figure_text(one.p50, "ms") + times(twenty.p50, one.p50), twenty.p50 <= 1.5 * one.p50},
                 {"memory per idle authenticated connection (heap)", bare.heap_kb, "KB", "< 50 KB", "none",
                  bare.heap_kb < 50},
                 {"one more document with the same 2000-task list", extra_document, "KB", "< 20 KB",
                  "idle connection " + figure_text(bare.heap_kb, "KB"), extra_document < 20},
             })
            moradune::bench::print_goal(goal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "moradune_bench_sync: %s\n", error.what());
        return 1;
    }
    return 0;
}
