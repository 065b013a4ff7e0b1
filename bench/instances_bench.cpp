// Two daemon instances on one PostgreSQL: how long a mutation through one instance takes to
// reach a document of the same user connected to the other, beside the raw INSERT + NOTIFY
// to LISTEN round trip of the same server measured in the same run; and how many commits
// per second the storage takes with and without the notification. The server is the tests'
// own (started in a temporary directory from Debian's package), so the figures compare
// paths, not deployments.

#include "bench_tasks.hpp"
#include "goals.hpp"
#include "storage/pool.hpp"
#include "storage/postgres_database.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace moradune::testing;
using moradune::server::storage::Database;
using moradune::server::storage::PostgresDatabase;
using moradune::server::storage::Statement;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 100;
// With 100 users, ten rounds give 1,000 samples for each of the two mutation figures.
constexpr int kRounds = 10;  // mutations per user
// Divided evenly among the rounds: 1000 / 10 is 100 round trips before each turn of mutations.
constexpr int kRawRoundTrips = 1000;
constexpr int kCommitThreads = 4;
constexpr int kCommitsPerThread = 1000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double p50 = 0, p99 = 0;
};

// Takes the samples by value because it sorts them. The index is cut down to a whole number: for
// 1,000 samples p50 is 0.5 * 999 = 499.5, so element 499, and p99 is element 989. The samples must
// not be empty, as size() - 1 would wrap around.
Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    return {at(0.5), at(0.99)};
}

struct Document {
    std::unique_ptr<SyncClient> writer;  // on the first instance
    std::unique_ptr<SyncClient> reader;  // on the second
};

struct Samples {
    std::vector<double> raw, transition, result;
};

// Creates each user through the first instance only. The reader can sign in on the second with the
// same token because both instances use one database. Each client gets a name of its own, and both
// subscribe to the task list, so that a mutation by the writer has a transition to cause at the
// reader.
std::vector<Document> documents_for(TestServer& first, TestServer& second) {
    std::vector<Document> documents;
    for (int u = 0; u < kUsers; ++u) {
        const auto user = first.create_user("user" + std::to_string(u) + "@example.com");
        Document document{std::make_unique<SyncClient>(first.port(), "UTC", true, "writer-" + std::to_string(u)),
                          std::make_unique<SyncClient>(second.port(), "UTC", true, "reader-" + std::to_string(u))};
        for (auto* client : {document.writer.get(), document.reader.get()}) {
            client->authenticate(user.token);
            client->subscribe(1, "tasks.list");
        }
        documents.push_back(std::move(document));
    }
    return documents;
}

// One mutation per user on the first instance, each until the reader's transition on the
// second shows it; then one more each, timed to its own result.
void across_instances(std::vector<Document>& documents, Samples& samples) {
    {
        // The call is sent without waiting for its result, so the clock stops when the reader sees
        // the change, whether or not the writer has been answered by then.
        for (auto& document : documents) {
            const auto start = Clock::now();
            const auto id = document.writer->send_call("mutation", "tasks.create", {{"title", "across"}});
            for (;;) {
                const Json message = document.reader->next();
                // Other messages, and transitions that carry no query, are passed over: they do
                // not show the new task.
                if (message["type"] == "transition" && !message["queries"].empty()) break;
            }
            samples.transition.push_back(ms_since(start));
            // Collected after the sample is taken, so that the wait is not timed and the result is
            // not left over for the writer's next call.
            document.writer->wait_result("mutationResult", id);
        }
        // The same mutation, timed to its own result.
        for (auto& document : documents) {
            const auto start = Clock::now();
            document.writer->mutation("tasks.create", {{"title", "here"}});
            samples.result.push_back(ms_since(start));
            // The reader is told of this mutation too. Its transition is taken here, outside the
            // timing; left in the queue, it would end the next round's wait at once with a time
            // far too short.
            document.reader->next_of_type("transition");
        }
    }
}

// PQconnectdb reports failure through the connection's status, so that is what is tested. The
// caller owns the connection and ends it with PQfinish.
PGconn* connect(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s\n", PQerrorMessage(conn));
        std::exit(1);
    }
    return conn;
}

void exec(PGconn* conn, const char* sql) {
    PGresult* result = PQexec(conn, sql);
    // Both codes count as success: a command without rows gives the first, a query with rows the
    // second.
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, PQerrorMessage(conn));
        std::exit(1);
    }
    PQclear(result);
}

// One autocommitted INSERT that NOTIFYs, until another connection's LISTEN hears it.
void raw_round_trips(PGconn* writer, PGconn* listener, int count, int& next_id, std::vector<double>& samples) {
    for (int i = 0; i < count; ++i) {
        // The counter belongs to the caller and runs on through all calls, because the id is the
        // table's primary key and a repeated one would make the insert fail.
        const std::string id = std::to_string(next_id++);
        const char* values[] = {id.c_str()};
        const auto start = Clock::now();
        // Insert and notification are one statement and therefore one transaction. PostgreSQL
        // delivers a notification only once its transaction has committed, so the listener hears
        // of a row that is already stored.
        PGresult* result =
            PQexecParams(writer,
                         "WITH row AS (INSERT INTO bench_raw VALUES ($1::bigint, 'payload') RETURNING id) "
                         "SELECT pg_notify('bench_raw', id::text) FROM row",
                         1, nullptr, values, nullptr, nullptr, 0);
        PQclear(result);
        bool heard = false;
        while (!heard) {
            // The order matters: poll waits for the socket, PQconsumeInput moves what has arrived
            // into libpq's buffer, and PQnotifies only looks in that buffer. After a second
            // without data the loop simply waits again.
            pollfd wait{PQsocket(listener), POLLIN, 0};
            poll(&wait, 1, 1000);
            PQconsumeInput(listener);
            while (PGnotify* note = PQnotifies(listener)) {
                heard = true;
                // The caller owns each notification that PQnotifies hands out.
                PQfreemem(note);
            }
        }
        samples.push_back(ms_since(start));
    }
}

// Commits as a mutation makes them (user lock, a row, the version), with or without the
// notification, from several connections at once.
double commits_per_second(const std::string& url, bool notify, int connections) {
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    // The clock starts before the threads do, so opening their connections is part of the time,
    // with and without the notification alike.
    const auto start = Clock::now();
    for (int t = 0; t < connections; ++t) {
        threads.emplace_back([&, t] {
            // An exception leaving a thread's function would terminate the program, so it ends
            // here and is passed on through the atomic flag.
            try {
                // Each thread has its own pool with a single connection, so none waits for
                // another's. The lambda is there because a vector of unique_ptr cannot be built
                // from an initialiser list, which would have to copy them.
                moradune::server::storage::Pool pool([&] {
                    std::vector<std::unique_ptr<Database>> one;
                    one.push_back(std::make_unique<PostgresDatabase>(url, false));
                    return one;
                }());
                moradune::server::sync::DatabaseAccess access(pool, "bench");
                Database& db = pool.first();
                // One user per thread, so the user locks of different threads do not hold each
                // other up. main() inserts rows for these same names beforehand; both places must
                // build them alike.
                const std::string user = "commit-user-" + std::to_string(t);
                for (int i = 0; i < kCommitsPerThread; ++i) {
                    moradune::server::sync::Transaction transaction(db,
                                                                    moradune::server::sync::Transaction::Mode::write);
                    db.lock_user(user);
                    Statement insert(db, "INSERT INTO bench_commits (user_id, n) VALUES (?1, ?2)");
                    insert.bind(1, user).bind(2, static_cast<std::int64_t>(i));
                    insert.step();
                    if (notify) {
                        // Both branches end the same transaction over the same kind of row. The
                        // other one raises the version and commits by hand, so that the two rates
                        // can be compared for the cost of notifying.
                        access.commit(db, transaction, user, {"tasks"}, {});
                    } else {
                        moradune::server::sync::raise_user_version(db, user);
                        transaction.commit();
                    }
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "commits failed: %s\n", error.what());
                failed = true;
            }
        });
    }
    // All threads are joined before the flag and the clock are read, so the time covers the
    // slowest of them.
    for (auto& thread : threads) thread.join();
    if (failed) std::exit(1);
    // Commits of all threads over the elapsed seconds: 4 connections that need 2,000 ms make 4 *
    // 1000 / 2.0 = 2,000 per second.
    return connections * kCommitsPerThread / (ms_since(start) / 1000.0);
}

}  // namespace

int main() {
    // Set before the first server is built; the last argument replaces a value already present in
    // the environment.
    setenv("MORADUNE_TEST_STORAGE", "postgresql", 1);
    TestServer first({}, set_bench_limits);
    const auto another = TestServer::another_instance(first);
    TestServer& second = *another;
    const std::string url = first.database_url();
    {
        // A connection only for the preparation; it closes at the end of this block, before
        // anything is measured.
        std::unique_ptr<Database> db = std::make_unique<PostgresDatabase>(url, false);
        db->execute("CREATE TABLE bench_commits (user_id TEXT NOT NULL, n BIGINT NOT NULL)");
        for (int t = 0; t < kCommitThreads; ++t) {
            const std::string user = "commit-user-" + std::to_string(t);
            Statement insert(*db, "INSERT INTO users (id, email, created_at) VALUES (?1, ?2, 0)");
            insert.bind(1, user).bind(2, user + "@example.com");
            insert.step();
        }
    }

    // The two paths take turns, so that both see the same machine; the first turn warms up.
    PGconn* listener = connect(url);
    PGconn* writer = connect(url);
    exec(writer, "CREATE TABLE bench_raw (id BIGINT PRIMARY KEY, payload TEXT NOT NULL)");
    // Must come before the first round trip: PostgreSQL sends notifications only to sessions that
    // are already listening, and the wait for a missed one would not end.
    exec(listener, "LISTEN bench_raw");
    auto documents = documents_for(first, second);
    Samples samples, warm_up;
    int next_id = 0;
    // These samples go to a separate object that is not printed. next_id is carried over all the
    // same, since the rows stay in the table.
    raw_round_trips(writer, listener, kUsers, next_id, warm_up.raw);
    across_instances(documents, warm_up);
    for (int round = 0; round < kRounds; ++round) {
        raw_round_trips(writer, listener, kRawRoundTrips / kRounds, next_id, samples.raw);
        across_instances(documents, samples);
    }
    PQfinish(listener);
    PQfinish(writer);
    const Spread raw = spread(samples.raw);
    const Spread transition = spread(samples.transition);
    const Spread result = spread(samples.result);

    std::printf("%-66s %9s %9s %9s\n", "two instances on one PostgreSQL, 100 users", "p50", "p99", "x raw p50");
    std::printf("%-66s %6.3f ms %6.3f ms %8.2fx\n", "raw INSERT + NOTIFY to LISTEN round trip", raw.p50, raw.p99, 1.0);
    std::printf("%-66s %6.3f ms %6.3f ms %8.2fx\n", "mutation on instance 1 to transition on instance 2",
                transition.p50, transition.p99, transition.p50 / raw.p50);
    std::printf("%-66s %6.3f ms %6.3f ms %8.2fx\n", "... for comparison: the mutation to its own result on instance 1",
                result.p50, result.p99, result.p50 / raw.p50);
    // The factor is the first four characters of the number's text, so it is cut and not rounded:
    // 2.345678 becomes 2.34. The goal itself is judged on the unrounded medians.
    moradune::bench::print_goal({"across two PostgreSQL instances, p50", transition.p50, "ms", "<= 3 x raw NOTIFY",
                                 "raw " + moradune::bench::figure_text(raw.p50, "ms") + " (" +
                                     std::to_string(transition.p50 / raw.p50).substr(0, 4) + "x)",
                                 transition.p50 <= 3 * raw.p50});
    for (const int connections : {1, kCommitThreads}) {
        // Best of three turns each, taken in turn.
        double plain = 0, notified = 0;
        // Plain and notified runs alternate so that a slow spell of the machine affects both, and
        // the best of each is kept as the one least disturbed.
        for (int turn = 0; turn < 3; ++turn) {
            plain = std::max(plain, commits_per_second(url, false, connections));
            notified = std::max(notified, commits_per_second(url, true, connections));
        }
        const std::string label = " (" + std::to_string(connections) + " connection" + (connections > 1 ? "s)" : ")");
        std::printf("%-66s %9.0f /s\n", ("commits without the notification" + label).c_str(), plain);
        // The loss relative to the plain rate: 1,000 against 900 prints 10.0 % fewer. It turns
        // negative if the notified runs came out faster.
        std::printf("%-66s %9.0f /s  (%.1f %% fewer)\n", ("commits with the notification" + label).c_str(), notified,
                    100.0 * (plain - notified) / plain);
    }
    return 0;
}
