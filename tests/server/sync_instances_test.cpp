// Several instances on one PostgreSQL: commits through one reach the subscribers of another,
// a lost LISTEN connection or instance loses nothing, and a mutation sent again with its
// key is answered with its first result (on either storage).

#include "storage/postgres_database.hpp"
#include "storage/statement.hpp"
#include "sync/commit_note.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"
#include "sync_notes.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace moradune::testing;

// Generous: how fast catch-up happens is the benchmark's business.
constexpr auto kDeadline = std::chrono::seconds(20);

// An array of notes gives its texts in order, so callers can check both which notes are held and
// how many.
std::vector<std::string> texts(const Json& notes) {
    std::vector<std::string> out;
    // A query without a list result reads as holding no texts, so a caller can look before the
    // first answer has come.
    if (!notes.is_array()) return out;
    for (const auto& note : notes) out.push_back(note["text"]);
    return out;
}

// Reads messages until the query's result holds `text`.
::testing::AssertionResult shows(SyncClient& client, std::int64_t query_id, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // What is already held is checked before reading on, so a text that came with an earlier
        // message is found without waiting for another. The deadline is looked at only between
        // reads, so a blocked read can run past it.
        const auto held = texts(client.result(query_id));
        if (std::find(held.begin(), held.end(), text) != held.end()) return ::testing::AssertionSuccess();
        try {
            client.next();
        } catch (const std::runtime_error&) {
            // nothing arrived within the client's timeout; look again
        }
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" never arrived; held " << client.result(query_id).dump();
}

// Counts rows in the database itself, past any subscription and for all users. A mutation applied
// twice shows here as 2, even if both answers to the client looked the same.
std::int64_t notes_named(TestServer& server, const std::string& text) {
    return server.server().data().leased([&](moradune::server::storage::Database& db) {
        moradune::server::storage::Statement count(db, "SELECT COUNT(*) FROM notes WHERE text = ?1");
        count.bind(1, text);
        count.step();
        return count.column_int64(0);
    });
}

// Two server instances over one database, with one user made through the first. The same token
// must be accepted by both, which is what lets a test put a client on either.
class SyncInstances : public testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp returns from it at once and keeps the test body from running, so no
        // test meets the null instance pointers.
        if (!testing_postgres()) GTEST_SKIP() << "several instances share a PostgreSQL database";
        first = std::make_unique<TestServer>(register_notes);
        create_notes_table(*first);
        // The second instance is built from the first, so the first must exist by now; the notes
        // table is created once, through the first.
        second = TestServer::another_instance(*first);
        alice = first->create_user("alice@example.com");
    }

    std::unique_ptr<SyncClient> client_on(TestServer& server) {
        auto client = std::make_unique<SyncClient>(server.port());
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(client->authenticate(alice.token));
        return client;
    }

    // Members are destroyed in reverse order, so the second instance goes before the first, from
    // which it was made. Keep them declared this way round.
    std::unique_ptr<TestServer> first, second;
    TestUser alice;
};

TEST_F(SyncInstances, AMutationThroughOneReachesASubscriberOfTheOther) {
    auto writer = client_on(*first);
    auto reader = client_on(*second);
    reader->subscribe(1, "notes.list");
    // Taken after the subscription has answered and before the write, as the baseline that the
    // transition must pass.
    const auto before = reader->version();

    const Json result = writer->mutation("notes.add", {{"text", "across"}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    // This wait also reads the messages that move the reader's version on, so it has to come
    // before the version checks below.
    EXPECT_TRUE(shows(*reader, 1, "across"));
    // Versions live in the database: the second instance's transition is at the commit's.
    EXPECT_GE(reader->version(), result["version"].get<std::int64_t>());
    EXPECT_GT(reader->version(), before);

    // And back the other way, at a higher version.
    const Json back = reader->mutation("notes.add", {{"text", "back"}});
    EXPECT_GT(back["version"].get<std::int64_t>(), result["version"].get<std::int64_t>());
    // The writer subscribes only now, so its first answer is read with both notes already
    // committed. Exactly two texts means that neither write was lost or applied twice.
    writer->subscribe(1, "notes.list");
    EXPECT_EQ(texts(writer->result(1)).size(), 2u);
}

TEST_F(SyncInstances, ALostListenConnectionCatchesUpAndLosesNothing) {
    auto writer = client_on(*first);
    auto reader = client_on(*second);
    reader->subscribe(1, "notes.list");

    // The second instance's listener goes; commits made before it listens again reach its
    // subscriber all the same.
    postgres_admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'moradune-listen " +
                   second->server().data().instance() + "'");
    // The termination matched only the second instance's listener by name, so the first instance
    // still commits normally while the other cannot hear it.
    for (const char* text : {"while", "away"}) ASSERT_EQ(writer->mutation("notes.add", {{"text", text}})["ok"], true);
    // Each check looks in the whole held list, so it does not matter whether the two notes arrive
    // in one refresh or in two.
    EXPECT_TRUE(shows(*reader, 1, "while"));
    EXPECT_TRUE(shows(*reader, 1, "away"));

    // It listens again.
    ASSERT_EQ(writer->mutation("notes.add", {{"text", "after"}})["ok"], true);
    EXPECT_TRUE(shows(*reader, 1, "after"));
}

TEST_F(SyncInstances, AnAccountDeletedThroughOneLosesItsConnectionsOnTheOther) {
    auto reader = client_on(*second);
    reader->subscribe(1, "notes.list");
    // The account is deleted straight through the data layer, with no client mutation. The user
    // and the written table are therefore named by hand in the call.
    first->server().data().write(alice.id, {"users"}, [&](moradune::server::storage::Database& db) {
        moradune::server::storage::Statement remove(db, "DELETE FROM users WHERE id = ?1");
        remove.bind(1, alice.id);
        remove.step();
    });
    // The reader sent nothing to cause this message: the second instance must push it on the open
    // connection. After it, the same token is refused there too.
    EXPECT_EQ(reader->next_of_type("auth")["authenticated"], false);
    EXPECT_FALSE(reader->authenticate(alice.token));
}

TEST_F(SyncInstances, ConnectionsTheServerDroppedAreOpenedAgain) {
    auto writer = client_on(*first);
    auto reader = client_on(*second);
    reader->subscribe(1, "notes.list");
    // The name is compared for equality, so connections called 'moradune-listen ...' stay up and
    // only those named exactly 'moradune' are dropped.
    postgres_admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'moradune'");
    // A call on a dropped connection fails once, then the connection is a new one; the
    // mutation is sent again with its key, as a client does after a failure it cannot place.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    Json result;
    while (std::chrono::steady_clock::now() < deadline) {
        result = writer->mutation("notes.add", {{"text", "again"}});
        if (result["ok"] == true) break;
    }
    ASSERT_EQ(result["ok"], true) << result.dump();
    // Attempts that failed must have left no row behind, however many rounds the loop took.
    EXPECT_EQ(notes_named(*first, "again"), 1);
    EXPECT_TRUE(shows(*reader, 1, "again"));
}

TEST_F(SyncInstances, AClientOfAnInstanceThatDiedResendsItsMutationToAnotherAndItAppliesOnce) {
    const std::string client_id = "client-instances";
    auto client = std::make_unique<SyncClient>(second->port(), "UTC", true, client_id);
    ASSERT_TRUE(client->authenticate(alice.token));
    // Built by hand with a fixed request id, so that the identical message can go out on two
    // connections. Together with the client id it makes up the key under which the first result is
    // found.
    const Json mutation{
        {"type", "mutation"}, {"requestId", 7}, {"function", "notes.add"}, {"args", {{"text", "once"}}}};
    client->send(mutation);
    const Json first_result = client->wait_result("mutationResult", 7);
    ASSERT_EQ(first_result["ok"], true) << first_result.dump();

    // The answer may not have reached the client before its instance went.
    second.reset();
    client = std::make_unique<SyncClient>(first->port(), "UTC", true, client_id);
    ASSERT_TRUE(client->authenticate(alice.token));
    client->subscribe(1, "notes.list");
    client->send(mutation);
    const Json again = client->wait_result("mutationResult", 7);
    EXPECT_EQ(again["value"], first_result["value"]);
    EXPECT_EQ(again["version"], first_result["version"]);
    // The replayed answer carries the old commit's version, and the client must have reached at
    // least that, so its subscription already includes the write.
    EXPECT_GE(client->version(), first_result["version"].get<std::int64_t>());
    EXPECT_EQ(notes_named(*first, "once"), 1);
    EXPECT_EQ(texts(client->result(1)), std::vector<std::string>{"once"});
}

// The other instance patches its task lists from the rows each note names; what its
// document holds stays what a whole run gives.
TEST_F(SyncInstances, ATaskListOnTheOtherInstanceFollowsEveryKindOfWrite) {
    auto writer = client_on(*first);
    auto reader = client_on(*second);
    reader->subscribe(1, "tasks.list");
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        Json args{{"title", "Task " + std::to_string(i)}};
        // Odd tasks get a start one hour apart and even ones stay in the inbox: task 1 starts at
        // 1767225600000 + 3600000 = 1767229200000, while tasks 0, 2 and 4 have no start.
        if (i % 2 == 1) args["scheduledStart"] = 1767225600000 + i * 3600000LL;
        const Json made = writer->mutation("tasks.create", args);
        ASSERT_EQ(made["ok"], true) << made.dump();
        ids.push_back(made["value"]);
    }
    // Order matters: the category must exist before a task is filed under its name. Tasks 1 and 5
    // are not named by any of these writes, so they must come through unchanged.
    const std::vector<std::pair<std::string, Json>> writes{
        {"tasks.update", {{"id", ids[0]}, {"title", "Renamed"}}},
        {"tasks.setSchedule", {{"id", ids[2]}, {"scheduledStart", 1767225600000}}},
        {"tasks.markDone", {{"id", ids[3]}}},
        {"tasks.remove", {{"id", ids[4]}}},
        {"categories.create", {{"name", "Work"}, {"color", "#14b8a6"}}},
        {"tasks.create", {{"title", "Filed"}, {"categoryName", "Work"}}},
    };
    for (const auto& [function, args] : writes) ASSERT_EQ(writer->mutation(function, args)["ok"], true) << function;
    // The version of the last write tells when the reader has caught up; comparing earlier could
    // catch its list halfway through the stream.
    const std::int64_t last = writer->mutation("tasks.reorderInbox", {{"ids", {ids[0], ids[2]}}})["version"];
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (reader->version() < last && std::chrono::steady_clock::now() < deadline) reader->next();
    // A new connection holds no earlier value to patch, so it is sent the list in full. The
    // reader's document must equal it item by item, order included.
    SyncClient fresh(second->port());
    ASSERT_TRUE(fresh.authenticate(alice.token));
    EXPECT_EQ(reader->result(1), fresh.subscribe(1, "tasks.list")["value"]);
}

// A note that cannot be read (garbage, or a form of another build) still says that something
// committed: every subscription runs again.
TEST_F(SyncInstances, ANoteThatCannotBeReadRunsEveryQueryAgain) {
    auto reader = client_on(*second);
    reader->subscribe(1, "notes.list");
    ASSERT_EQ(reader->mutation("notes.add", {{"text", "before"}})["ok"], true);
    // Run on a leased connection, without naming a user or a written table as a write does, so the
    // change is not announced to the reader.
    first->server().data().leased(
        [](moradune::server::storage::Database& db) { db.execute("UPDATE notes SET text = 'unannounced'"); });
    // The first is not JSON at all; the second has a number as the instance; the third is well
    // formed but has a number as the user.
    for (const char* garbage : {"not json", "{\"i\":7}", "{\"i\":\"x\",\"t\":[\"notes\"],\"u\":3}"}) {
        first->server().data().leased([&](moradune::server::storage::Database& db) {
            // pg_notify is called as a function because PostgreSQL's NOTIFY statement takes no
            // bound parameters.
            moradune::server::storage::Statement note(db, "SELECT pg_notify(?1, ?2)");
            note.bind(1, std::string_view(moradune::server::storage::PostgresDatabase::kChannel)).bind(2, garbage);
            note.step();
        });
    }
    EXPECT_TRUE(shows(*reader, 1, "unannounced"));
}

TEST(CommitNotes, ReadBackWhatTheyWroteAndRefuseAnythingElse) {
    using moradune::server::sync::CommitNote;
    using moradune::server::sync::decode_commit_note;
    // The quotes in the user id check that strings are escaped. The version 0 is only a
    // placeholder, since this encoding stops just before the number.
    const CommitNote note{"inst", std::string("user \"1\""), 0, {"tasks", "users"}, {}};
    // The database completes the note with the version it raised.
    const auto completed = decode_commit_note(moradune::server::sync::encode_before_version(note) + "42}");
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->instance, "inst");
    EXPECT_EQ(completed->user_id, note.user_id);
    EXPECT_EQ(completed->version, 42);
    EXPECT_EQ(completed->tables, note.tables);
    const auto without_user = decode_commit_note(encode(CommitNote{"inst", std::nullopt, 0, {"auth_challenges"}, {}}));
    ASSERT_TRUE(without_user);
    EXPECT_FALSE(without_user->user_id);
    // Besides broken JSON and wrong types, the sixth case names a user but carries no version, and
    // the last is cut off before its closing brace.
    for (const char* garbage : {"", "null", "[]", "{\"i\":1,\"t\":[]}", "{\"i\":\"x\",\"t\":[1]}",
                                "{\"i\":\"x\",\"t\":[],\"u\":\"u\"}", "{\"i\":\"x\""})
        EXPECT_FALSE(decode_commit_note(garbage)) << garbage;
}

TEST(CommitNotes, NameTheRowsWrittenWhileTheyFitAndLeaveThemOutOtherwise) {
    using moradune::server::sync::CommitNote;
    using moradune::server::sync::decode_commit_note;
    using moradune::server::sync::kMaxNoteBytes;
    using moradune::server::sync::WrittenRows;
    const auto sent = [](const WrittenRows& rows) {
        const CommitNote note{"inst", std::string("user-1"), 0, {"categories", "tasks"}, rows};
        // The largest 64-bit version has 19 digits, so the size check below covers the longest
        // number the database could append.
        const std::string payload = moradune::server::sync::encode_before_version(note) + "9223372036854775807}";
        // PostgreSQL by default accepts only notification payloads shorter than 8000 bytes.
        EXPECT_LT(payload.size(), 8000U);
        const auto read = decode_commit_note(payload);
        EXPECT_TRUE(read && read->tables == note.tables && read->version == 9223372036854775807);
        // If decoding failed, a made-up entry is returned. An empty set would pass for rows left
        // out on purpose and hide the failure from the callers that expect none.
        return read ? read->rows : WrittenRows{{"failed", {}}};
    };
    const WrittenRows few{{"tasks", {"a", "b"}}, {"categories", {"c"}}};
    EXPECT_EQ(sent(few), few);
    WrittenRows bound, beyond, long_ids;
    // 200 ids are the most that are still named. One more in another table makes 201, so the bound
    // counts the ids of all tables together.
    for (int i = 0; i < 200; ++i) bound["tasks"].insert("t" + std::to_string(i));
    beyond = bound;
    beyond["categories"].insert("one more");
    // Only 100 ids, well within the count, but too long: they hold at least kMaxNoteBytes - 99
    // letters plus 190 digits, which is over kMaxNoteBytes before any JSON around them.
    for (int i = 0; i < 100; ++i) long_ids["tasks"].insert(std::string(kMaxNoteBytes / 100, 'x') + std::to_string(i));
    EXPECT_EQ(sent(bound), bound);
    // Beyond the bound or the size, the receivers read the tables whole.
    EXPECT_EQ(sent(beyond), WrittenRows{});
    EXPECT_EQ(sent(long_ids), WrittenRows{});
    // An older note without rows, or rows that cannot be read: the note stands, without rows.
    for (const char* payload : {"{\"i\":\"x\",\"t\":[\"tasks\"],\"u\":\"u\",\"v\":3}",
                                "{\"i\":\"x\",\"r\":[\"a\"],\"t\":[\"tasks\"],\"u\":\"u\",\"v\":3}",
                                "{\"i\":\"x\",\"r\":{\"tasks\":[\"a\",1]},\"t\":[\"tasks\"],\"u\":\"u\",\"v\":3}",
                                "{\"i\":\"x\",\"r\":{\"tasks\":\"a\"},\"t\":[\"tasks\"],\"u\":\"u\",\"v\":3}"}) {
        const auto read = decode_commit_note(payload);
        ASSERT_TRUE(read) << payload;
        EXPECT_EQ(read->version, 3) << payload;
        // In the third payload "a" is a valid id beside a number, yet it is dropped too: rows are
        // taken whole or not at all.
        EXPECT_TRUE(read->rows.empty()) << payload;
    }
}

// On either storage.
class MutationKeys : public NotesWithTwoUsers {};

TEST_F(MutationKeys, AMutationSentAgainAfterAReconnectIsAnsweredWithItsFirstResult) {
    const Json add{{"type", "mutation"}, {"requestId", 1}, {"function", "notes.add"}, {"args", {{"text", "one"}}}};
    Json first_result;
    {
        // The inner scope closes this connection before the resend, so the second answer cannot
        // come from anything tied to the connection.
        SyncClient client(server.port(), "UTC", true, "client-a");
        ASSERT_TRUE(client.authenticate(alice.token));
        client.send(add);
        first_result = client.wait_result("mutationResult", 1);
        ASSERT_EQ(first_result["ok"], true);
    }
    SyncClient client(server.port(), "UTC", true, "client-a");
    ASSERT_TRUE(client.authenticate(alice.token));
    client.send(add);
    const Json again = client.wait_result("mutationResult", 1);
    EXPECT_EQ(again["value"], first_result["value"]);
    EXPECT_EQ(again["version"], first_result["version"]);
    EXPECT_EQ(notes_named(server, "one"), 1);

    // The same request id from another client, or from a client without an id, is a new mutation.
    SyncClient other(server.port(), "UTC", true, "client-b");
    ASSERT_TRUE(other.authenticate(alice.token));
    other.send(add);
    // A new note has a value of its own, so a differing value shows that this was a real run and
    // not the stored answer.
    EXPECT_NE(other.wait_result("mutationResult", 1)["value"], first_result["value"]);
    SyncClient old(server.port());
    ASSERT_TRUE(old.authenticate(alice.token));
    for (int i = 0; i < 2; ++i) {
        old.send(add);
        EXPECT_EQ(old.wait_result("mutationResult", 1)["ok"], true);
    }
    // One row from client-a, one from client-b and two from the client without an id: 1 + 1 + 2 =
    // 4.
    EXPECT_EQ(notes_named(server, "one"), 4);

    // A refused mutation leaves its key free; another account cannot take over a key.
    client.send({{"type", "mutation"}, {"requestId", 2}, {"function", "notes.add"}, {"args", {{"text", ""}}}});
    EXPECT_EQ(client.wait_result("mutationResult", 2)["ok"], false);
    // Request id 2 again, now with valid text. It succeeds because the refusal was not kept as the
    // result for that key.
    client.send({{"type", "mutation"}, {"requestId", 2}, {"function", "notes.add"}, {"args", {{"text", "two"}}}});
    EXPECT_EQ(client.wait_result("mutationResult", 2)["ok"], true);
    SyncClient intruder(server.port(), "UTC", true, "client-a");
    ASSERT_TRUE(intruder.authenticate(bob.token));
    // The same client id and request id as Alice's first note, but under Bob's account. It must
    // neither return her result nor add a note, so the count stays at 4.
    intruder.send(add);
    const Json refused = intruder.wait_result("mutationResult", 1);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(notes_named(server, "one"), 4);

    // A mutation that cannot run twice (the task has gone) answers its first result too.
    SyncClient remover(server.port(), "UTC", true, "client-c");
    ASSERT_TRUE(remover.authenticate(alice.token));
    const Json task = remover.mutation("tasks.create", {{"title", "Once"}})["value"];
    const Json remove{
        {"type", "mutation"}, {"requestId", 1000}, {"function", "tasks.remove"}, {"args", {{"id", task}}}};
    remover.send(remove);
    const Json removed = remover.wait_result("mutationResult", 1000);
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    // Sent again on the same connection this time: a replay does not depend on reconnecting.
    remover.send(remove);
    const Json removed_again = remover.wait_result("mutationResult", 1000);
    EXPECT_EQ(removed_again["ok"], true) << removed_again.dump();
    // An equal version shows that the second answer is the stored one and that no further commit
    // was made.
    EXPECT_EQ(removed_again["version"], removed["version"]);
}

TEST_F(MutationKeys, AMalformedClientIdIsRefusedAtConnect) {
    // With false the client does not send its own connect message, which leaves the test free to
    // send one with an id of its choosing.
    SyncClient client(server.port(), "UTC", false);
    // The space inside the id is what breaks the rule; its length is within the limit.
    client.send({{"type", "connect"}, {"clientVersion", "test"}, {"clientId", "no spaces"}});
    const Json answer = client.next();
    EXPECT_EQ(answer["type"], "error");
    EXPECT_EQ(answer["message"], "Invalid message: `clientId` must be 1 to 64 letters, digits, '-' or '_'");
}

}  // namespace
