// Users working at once on a service with many threads: each user's work runs under that
// user's lock, side by side with the others'. Writers of two users, from several threads
// each, while documents of theirs subscribe and unsubscribe: every document ends with what a
// whole run answers, and each writer sees its own effect before its result.
// MORADUNE_SYNC_RACE_ROUNDS sets the writes per writer (make soak runs many).

#include "recurrence/local_time.hpp"
#include "storage/statement.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace moradune::testing;

constexpr int kWritersPerUser = 6;
constexpr int kChurnersPerUser = 3;

int rounds() {
    const char* text = std::getenv("MORADUNE_SYNC_RACE_ROUNDS");
    return text ? std::atoi(text) : 100;
}

bool lists_task(const Json& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const Json& task) { return task["_id"] == id; });
}

// Creates, retitles and removes tasks of its own, checking after each result that its own
// document already shows the effect. Failures are collected, not asserted, off the main thread.
void write(std::uint16_t port, const TestUser& user, int writer, std::vector<std::string>& failures) {
    SyncClient client(port);
    if (!client.authenticate(user.token)) return failures.push_back("a writer's token was refused");
    client.subscribe(1, "tasks.list");
    std::mt19937 random(static_cast<std::uint32_t>(writer));
    std::vector<std::string> mine;
    const std::string name = user.email + " writer " + std::to_string(writer);
    for (int round = 0; round < rounds(); ++round) {
        const int choice = mine.empty() ? 0 : static_cast<int>(random() % 3);
        const std::string title = name + " round " + std::to_string(round);
        if (choice == 0) {
            const Json result = client.mutation("tasks.create", {{"title", title}});
            if (result["ok"] != true) return failures.push_back(name + ": a creation failed: " + result.dump());
            mine.push_back(result["value"]);
            if (!lists_task(client.result(1), mine.back()))
                return failures.push_back(name + ": its new task came after the result");
        } else {
            const std::size_t which = random() % mine.size();
            const std::string id = mine[which];
            const bool removing = choice == 2;
            const Json result = removing ? client.mutation("tasks.remove", {{"id", id}})
                                         : client.mutation("tasks.update", {{"id", id}, {"title", title}});
            if (result["ok"] != true) return failures.push_back(name + ": a write failed: " + result.dump());
            if (removing) mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(which));
            if (lists_task(client.result(1), id) == removing)
                return failures.push_back(name + ": its write came after the result");
        }
    }
}

// Documents that come and go: subscribe, read a little, unsubscribe, again, on a few
// connections in turn, until told to stop.
void churn(std::uint16_t port, const TestUser& user, const std::atomic<bool>& done,
           std::vector<std::string>& failures) {
    constexpr int kCyclesPerConnection = 5;
    for (std::int64_t query = 1; !done;) {
        SyncClient client(port);
        if (!client.authenticate(user.token)) return failures.push_back("a document's token was refused");
        for (int cycle = 0; cycle < kCyclesPerConnection && !done; ++cycle, query += 2) {
            client.subscribe(query, "tasks.list");
            client.subscribe(query + 1, "tasks.list");
            client.drain(std::chrono::milliseconds(5));
            client.unsubscribe(query);
            client.drain(std::chrono::milliseconds(5));
            for (const Json& task : client.result(query + 1))
                if (task["title"].get<std::string>().find(user.email) == std::string::npos && task["title"] != "seed")
                    return failures.push_back(user.email + " was shown another user's task: " + task.dump());
            client.unsubscribe(query + 1);
        }
    }
}

// Runs `body` on a thread of its own, its exceptions noted as failures.
template <class Body>
std::thread guarded(std::vector<std::string>& failures, Body body) {
    return std::thread([&failures, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
    });
}

TEST(SyncConcurrency, UsersWritingAtOnceWhileDocumentsComeAndGoEndWithWholeRunAnswers) {
    TestServer server({}, [](moradune::server::Options& options) {
        options.threads = 8;
        options.maxConnectionsPerAddress = 4096;  // the documents' sockets close as fast as they open
    });
    const std::vector<TestUser> users{server.create_user("ada@example.com"), server.create_user("bo@example.com")};
    std::vector<std::unique_ptr<SyncClient>> steady;
    for (const auto& user : users) {
        SyncClient seeder(server.port());
        ASSERT_TRUE(seeder.authenticate(user.token));
        for (int i = 0; i < 20; ++i) ASSERT_EQ(seeder.mutation("tasks.create", {{"title", "seed"}})["ok"], true);
        steady.push_back(std::make_unique<SyncClient>(server.port()));
        ASSERT_TRUE(steady.back()->authenticate(user.token));
        steady.back()->subscribe(1, "tasks.list");
    }

    std::atomic<bool> done{false};
    std::vector<std::vector<std::string>> failures(users.size() * (kWritersPerUser + kChurnersPerUser));
    std::vector<std::thread> writers;
    std::vector<std::thread> churners;
    std::size_t slot = 0;
    for (const auto& user : users) {
        for (int writer = 0; writer < kWritersPerUser; ++writer) {
            auto& noted = failures[slot++];
            writers.push_back(guarded(noted, [&, writer] { write(server.port(), user, writer, noted); }));
        }
        for (int churner = 0; churner < kChurnersPerUser; ++churner) {
            auto& noted = failures[slot++];
            churners.push_back(guarded(noted, [&] { churn(server.port(), user, done, noted); }));
        }
    }
    for (auto& thread : writers) thread.join();
    done = true;
    for (auto& thread : churners) thread.join();
    for (const auto& found : failures)
        for (const auto& failure : found) ADD_FAILURE() << failure;

    for (std::size_t u = 0; u < users.size(); ++u) {
        SyncClient fresh(server.port());
        ASSERT_TRUE(fresh.authenticate(users[u].token));
        const Json whole = fresh.subscribe(1, "tasks.list")["value"];
        steady[u]->drain();
        EXPECT_EQ(steady[u]->result(1), whole) << users[u].email;
        for (const Json& task : whole)
            EXPECT_TRUE(task["title"] == "seed" || task["title"].get<std::string>().find(users[u].email) == 0)
                << task.dump();
    }
}

// A test mutation: the caller's repeating rules look as if time had passed since their
// occurrences were made: the open ones from five days ahead on go, and the horizon stands
// there. The next list run brings them back.
void register_rewind(moradune::server::functions::Registry& registry) {
    namespace functions = moradune::server::functions;
    registry.add({"test.rewindHorizons", functions::Kind::mutation, true, [](functions::CallContext& ctx, const Json&) {
                      const auto today = date::floor<date::days>(std::chrono::system_clock::now());
                      const std::string cut = moradune::server::recurrence::date_text(today + date::days{5});
                      moradune::server::storage::Statement drop(
                          ctx.db,
                          "DELETE FROM tasks WHERE user_id = ?1 AND status = 'open' "
                          "AND recurring_task_id IS NOT NULL AND occurrence_date >= ?2");
                      drop.bind(1, ctx.user()).bind(2, cut);
                      drop.step();
                      moradune::server::storage::Statement rewind(
                          ctx.db, "UPDATE recurring_rules SET horizon_date = ?2 WHERE user_id = ?1");
                      rewind.bind(1, ctx.user()).bind(2, cut);
                      rewind.step();
                      ctx.wrote("tasks");
                      ctx.wrote("recurring_rules");
                      return Json(nullptr);
                  }});
}

std::size_t occurrences_in(const Json& list) {
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const Json& task) { return task["title"] == "Standup"; }));
}

// The list query writes when it finds a horizon behind (it makes the occurrences that time
// brought). Refreshes read beside the writer; such a refresh must take the writer's turn
// rather than fail on a snapshot that other users' commits have passed.
TEST(SyncConcurrency, ARecurringListThatWritesAsItReadsKeepsUpWhileOthersWrite) {
    TestServer server(register_rewind, [](moradune::server::Options& options) { options.threads = 8; });
    const TestUser ada = server.create_user("ada@example.com");
    const TestUser bo = server.create_user("bo@example.com");
    SyncClient document(server.port());
    ASSERT_TRUE(document.authenticate(ada.token));
    const Json made =
        document.mutation("recurring.create", {{"title", "Standup"},
                                               {"timeOfDay", "07:00"},
                                               {"startDate", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count()},
                                               {"durationMin", 30},
                                               {"freq", "daily"},
                                               {"kind", "block"},
                                               {"color", "#f97316"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    document.subscribe(1, "tasks.list");
    const std::size_t expected = occurrences_in(document.result(1));
    ASSERT_GT(expected, 300u);
    SyncClient other_document(server.port());
    ASSERT_TRUE(other_document.authenticate(ada.token));
    other_document.subscribe(1, "tasks.list");

    std::atomic<bool> done{false};
    std::vector<std::vector<std::string>> failures(4);
    std::vector<std::thread> writers;
    for (auto& noted : failures) {
        writers.push_back(guarded(noted, [&] {
            SyncClient client(server.port());
            if (!client.authenticate(bo.token)) return noted.push_back("bo's token was refused");
            client.subscribe(1, "tasks.list");
            while (!done)
                if (client.mutation("tasks.create", {{"title", "busy"}})["ok"] != true)
                    return noted.push_back("bo's write failed");
        }));
    }
    for (int round = 0; round < 20; ++round) {
        const Json rewound = document.mutation("test.rewindHorizons");
        ASSERT_EQ(rewound["ok"], true) << rewound.dump();
        EXPECT_FALSE(document.query_error(1)) << document.query_error(1)->dump();
        EXPECT_EQ(occurrences_in(document.result(1)), expected) << "round " << round;
    }
    done = true;
    for (auto& thread : writers) thread.join();
    for (const auto& found : failures)
        for (const auto& failure : found) ADD_FAILURE() << failure;

    SyncClient fresh(server.port());
    ASSERT_TRUE(fresh.authenticate(ada.token));
    const Json whole = fresh.subscribe(1, "tasks.list")["value"];
    other_document.drain();
    EXPECT_EQ(occurrences_in(whole), expected);
    EXPECT_EQ(other_document.result(1), whole);
    EXPECT_FALSE(other_document.query_error(1));
}

// A document that closes its socket goes at once: its slot and its subscriptions are not
// kept until its sign-in deadline.
TEST(SyncConcurrency, ADocumentThatClosesFreesItsConnectionSlotAtOnce) {
    TestServer server({}, [](moradune::server::Options& options) { options.maxConnectionsPerAddress = 2; });
    const TestUser user = server.create_user("ada@example.com");
    for (int round = 0; round < 6; ++round) {
        std::unique_ptr<SyncClient> client;
        // The server hears of the last close a moment after it.
        for (int attempt = 0; !client && attempt < 100; ++attempt) {
            try {
                client = std::make_unique<SyncClient>(server.port());
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_TRUE(client) << "round " << round << ": the earlier documents still hold their slots";
        ASSERT_TRUE(client->authenticate(user.token));
        client->subscribe(1, "tasks.list");
    }
}

}  // namespace
