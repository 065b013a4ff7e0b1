// Live queries across connections: what a commit re-runs, for whom, in which order, and how
// the versions rise.

#include "sync/database_access.hpp"
#include "sync_fixture.hpp"
#include "sync_notes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace moradune::testing;

// The tests act as real clients of a running server: they subscribe to queries, commit through the
// same or another connection, then check which transitions arrive, in which order and at which
// version. A client's `result(n)` is its own copy of query n, brought up to date by the
// transitions it has read, so a test has to read messages before it looks there.
class SyncLive : public NotesWithTwoUsers {
protected:
    // EXPECT is used because gtest's ASSERT macros need a function returning void. A refused token
    // is reported, and the client is still returned.
    std::unique_ptr<SyncClient> client_for(const TestUser& user) {
        auto client = std::make_unique<SyncClient>(server.port());
        EXPECT_TRUE(client->authenticate(user.token));
        return client;
    }
};

// Keeps the order of the list, so a comparison checks the sorting as well as the content.
std::vector<std::string> texts(const Json& notes) {
    std::vector<std::string> out;
    for (const auto& note : notes) out.push_back(note["text"]);
    return out;
}

TEST_F(SyncLive, AMutationsEffectArrivesBeforeItsResultAndVersionsRise) {
    auto client = client_for(alice);
    client->subscribe(1, "notes.list");
    // The version after the subscription is the baseline for the comparisons below.
    std::int64_t last = client->version();
    int position = 0;
    for (const char* text : {"one", "two"}) {
        // The positions become 1 and 2. The list is sorted by position, so the newest note is the
        // last one, which `back()` relies on below.
        client->send_call("mutation", "notes.add", {{"text", text}, {"position", ++position}});
        // `next()` takes whatever message comes first, so these two reads pin the order:
        // transition, then result. A client that has its result can therefore already show the
        // effect.
        const Json transition = client->next();
        const Json result = client->next();
        ASSERT_EQ(transition["type"], "transition");
        ASSERT_EQ(result["type"], "mutationResult");
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(transition["version"], result["version"]);
        EXPECT_GT(result["version"].get<std::int64_t>(), last);
        last = result["version"];
        EXPECT_EQ(texts(client->result(1)).back(), text);
    }
    // A mutation that changes nothing still commits at a new version, with an empty transition.
    client->send_call("mutation", "notes.remove", {{"id", "missing"}});
    // notes.remove reports the table as written even when its DELETE matches no row, so the commit
    // goes through although the list stays the same.
    const Json empty = client->next();
    EXPECT_EQ(empty["queries"], Json::array());
    EXPECT_EQ(client->next()["version"], empty["version"]);
    // The loop only asked for a rise; here the step is exactly one.
    EXPECT_EQ(empty["version"], last + 1);

    // A refused mutation commits nothing and raises nothing.
    EXPECT_EQ(client->mutation("notes.addThenRefuse", {{"text", "no"}})["ok"], false);
    // If `last` is 2, the empty removal took 3, the refused mutation took nothing and this one
    // gets 4.
    EXPECT_EQ(client->mutation("notes.add", {{"text", "three"}, {"position", 3}})["version"], last + 2);
    EXPECT_EQ(texts(client->result(1)), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SyncLive, TheSameUsersOtherConnectionsSeeTheChangeAndOtherUsersAreNotBothered) {
    auto writer = client_for(alice);
    // Writer and reader are two connections of one user, while the stranger belongs to another.
    auto reader = client_for(alice);
    auto stranger = client_for(bob);
    reader->subscribe(1, "notes.list");
    stranger->subscribe(1, "notes.list");
    stranger->subscribe(2, "public.notes");

    const Json result = writer->mutation("notes.add", {{"text", "mine"}});
    const Json transition = reader->next_of_type("transition");
    // Both connections see the same number for the same commit, so a user's versions can be
    // compared across connections.
    EXPECT_EQ(transition["version"], result["version"]);
    EXPECT_EQ(texts(reader->result(1)), std::vector<std::string>{"mine"});
    // Neither of Bob's answers changes: notes.list holds his own notes and public.notes those
    // without a user.
    EXPECT_TRUE(stranger->drain().empty());

    // A second identical write re-runs the reader's query, but its result did not change.
    writer->mutation("notes.setText", {{"id", reader->result(1)[0]["_id"]}, {"text", "mine"}});
    // The connection that makes such a write does get an empty transition, as the first test
    // shows; another connection of the user gets no message.
    EXPECT_TRUE(reader->drain().empty());

    // Bob cannot touch Alice's note: another user's id behaves like a missing one.
    stranger->mutation("notes.setText", {{"id", reader->result(1)[0]["_id"]}, {"text", "stolen"}});
    EXPECT_TRUE(reader->drain().empty());
    // A new subscription is answered from the table, so this checks the stored text and not just
    // the reader's silence.
    EXPECT_EQ(texts(writer->subscribe(5, "notes.list")["value"]), std::vector<std::string>{"mine"});
}

TEST_F(SyncLive, ACommitOfNoUserReachesEverySubscriptionThatReadTheTable) {
    // This client never authenticates, so its note is stored without a user and appears in
    // public.notes.
    auto anonymous = std::make_unique<SyncClient>(server.port());
    auto signed_in = client_for(bob);
    anonymous->subscribe(1, "public.notes");
    signed_in->subscribe(1, "public.notes");
    signed_in->subscribe(2, "notes.list");

    // A commit made without a user reports version 0 and does not count up as a user's commits do.
    EXPECT_EQ(anonymous->mutation("public.add", {{"text", "hello"}})["version"], 0);
    const Json seen = signed_in->next_of_type("transition");
    EXPECT_EQ(seen["queries"].size(), 1u);  // notes.list gave the same result and was not sent
    EXPECT_EQ(texts(signed_in->result(1)), std::vector<std::string>{"hello"});
}

TEST_F(SyncLive, ListsTravelAsDifferencesOnceTheClientHoldsThem) {
    // The writer makes the changes, and the reader, which sends no mutation itself, shows what
    // travels.
    auto writer = client_for(alice);
    auto reader = client_for(alice);
    for (int i = 0; i < 5; ++i)
        writer->mutation("notes.add", {{"text", "n" + std::to_string(i)}, {"position", i * 10}});
    // The first answer carries the whole list in `value`; the later ones carry a `diff` against
    // it.
    ASSERT_TRUE(reader->subscribe(1, "notes.list").contains("value"));
    // Looks the id up in the reader's present list, so the same index can name another note after
    // an update. That is why the ids are copied into `second` and `first` before the write.
    const auto id = [&](int i) { return reader->result(1)[i]["_id"].get<std::string>(); };

    // Each call reads one transition, which must hold a single query. Writes whose result stays
    // the same would leave `next_of_type` without a message to return.
    const auto update_after = [&](const std::string& function, const Json& args) {
        writer->mutation(function, args);
        const Json transition = reader->next_of_type("transition");
        EXPECT_EQ(transition["queries"].size(), 1u);
        return transition["queries"][0];
    };
    const std::string second = id(1);
    Json update = update_after("notes.setText", {{"id", second}, {"text", "edited"}});
    // A new text leaves the position alone, so the note is changed in place.
    EXPECT_EQ(update["diff"]["changed"].size(), 1u);
    EXPECT_TRUE(update["diff"]["added"].empty());
    EXPECT_TRUE(update["diff"]["removed"].empty());

    // The positions were 0, 10, 20, 30 and 40. Moving the second note from 10 to 45 puts it behind
    // the last, so it travels as a removal and an addition at index 4.
    update = update_after("notes.move", {{"id", second}, {"position", 45}});
    EXPECT_EQ(update["diff"]["removed"], Json::array({second}));
    EXPECT_EQ(update["diff"]["added"][0]["index"], 4);

    // n0 still stands at position 0, so the move has not changed which note is first.
    const std::string first = id(0);
    // Comparing the whole object also shows that `changed` and `added` are present as empty
    // arrays.
    EXPECT_EQ(update_after("notes.remove", {{"id", first}})["diff"],
              Json({{"removed", {first}}, {"changed", Json::array()}, {"added", Json::array()}}));

    // What the reader rebuilt from the differences is what a fresh subscription answers.
    EXPECT_EQ(reader->result(1), reader->subscribe(2, "notes.list")["value"]);
    // The remaining positions are 20, 30, 40 and 45, and the edited note is last.
    EXPECT_EQ(texts(reader->result(1)), (std::vector<std::string>{"n2", "n3", "n4", "edited"}));
}

TEST_F(SyncLive, DocumentsInOtherZonesGetTheirOwnAnswers) {
    // Re-runs after a commit share one outcome per user, zone, function and arguments.
    std::vector<std::unique_ptr<SyncClient>> documents;
    // The first and third documents could share an outcome; the second must not get theirs.
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin", "Asia/Tokyo"}) {
        documents.push_back(std::make_unique<SyncClient>(server.port(), zone));
        ASSERT_TRUE(documents.back()->authenticate(alice.token));
        documents.back()->subscribe(1, "notes.countInZone");
    }
    documents[0]->mutation("notes.add", {{"text", "x"}});
    for (auto& document : documents) document->drain();
    // The answer contains the zone it was computed for, so an outcome handed to the wrong zone
    // would show here even though the count is the same.
    EXPECT_EQ(documents[0]->result(1), Json({{"zone", "Asia/Tokyo"}, {"count", 1}}));
    EXPECT_EQ(documents[1]->result(1), Json({{"zone", "Europe/Berlin"}, {"count", 1}}));
    EXPECT_EQ(documents[2]->result(1), Json({{"zone", "Asia/Tokyo"}, {"count", 1}}));
}

TEST_F(SyncLive, WhatAQueryWritesReachesTheOtherSubscriptions) {
    auto reader = client_for(alice);
    reader->subscribe(1, "notes.list");
    // Alice has no notes yet, which is the condition under which notes.welcome writes one.
    const auto before = reader->version();
    auto visitor = client_for(alice);
    // Subscribing is enough to insert the note; no mutation is sent by either connection.
    visitor->subscribe(1, "notes.welcome");
    const Json seen = reader->next_of_type("transition");
    EXPECT_EQ(texts(reader->result(1)), std::vector<std::string>{"welcome"});
    // A write made by a query raises the version just as a mutation does.
    EXPECT_GT(seen["version"].get<std::int64_t>(), before);
}

TEST_F(SyncLive, AnActionsMutationsShowBeforeItsResult) {
    auto client = client_for(alice);
    client->subscribe(1, "notes.list");
    const auto request = client->send_call("action", "notes.addTwice", {{"text", "both"}});
    // Messages that come before the result are read on the way, so the list can be checked below
    // without waiting for more.
    const Json result = client->wait_result("actionResult", request);
    ASSERT_EQ(result["ok"], true) << result;
    EXPECT_EQ(result["value"].size(), 2u);
    // The action gives its notes positions 0 and 1, which fixes this order.
    EXPECT_EQ(texts(client->result(1)), (std::vector<std::string>{"both 1", "both 2"}));
}

TEST_F(SyncLive, ADeletedUsersConnectionLosesItsAuthenticationAtOnce) {
    auto client = client_for(alice);
    client->subscribe(1, "notes.list");
    client->mutation("notes.add", {{"text", "soon gone"}});
    // The user is deleted directly in the database, without calling a registered function. The
    // write names Alice and the `users` table, and that is how the sync service learns of it.
    server.server().data().write(alice.id, {"users"}, [&](moradune::server::storage::Database& db) {
        moradune::server::storage::Statement remove(db, "DELETE FROM users WHERE id = ?1");
        remove.bind(1, alice.id);
        remove.step();
    });
    // The client asked for nothing; this `auth` message comes unrequested.
    const Json lost = client->next_of_type("auth");
    EXPECT_EQ(lost, Json({{"type", "auth"},
                          {"authenticated", false},
                          {"message", "Not authenticated: the account no longer exists"}}));
    // The subscription is kept, but its answer is now an error.
    EXPECT_EQ(client->query_error(1).value()["message"], "Not authenticated");
    EXPECT_FALSE(client->authenticate(alice.token));
}

// Answers to a document that has stopped reading pile up for it alone: the writer and the
// other documents go on as before, far past what the socket's buffers hold.
TEST_F(SyncLive, ADocumentThatStopsReadingHoldsNobodyElseUp) {
    auto writer = client_for(alice);
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(writer->mutation("notes.add", {{"text", "note " + std::to_string(i)}, {"position", i}})["value"]);
    auto stalled = client_for(alice);
    // From here on the test never reads from this client again, while its 50 queries all list the
    // notes written below.
    for (int query = 1; query <= 50; ++query) stalled->subscribe(query, "notes.list");
    auto reader = client_for(alice);
    reader->subscribe(1, "notes.list");

    // About 40 KB for the stalled document with each write, some 24 MB in all.
    const std::string padding(900, 'x');
    for (int round = 0; round < 600; ++round) {
        // The leading number makes each text new. An unchanged text would send the reader no
        // transition, and the wait below would find nothing.
        const std::string text = std::to_string(round) + padding;
        const auto request = writer->send_call(
            "mutation", "notes.setText", {{"id", ids[static_cast<std::size_t>(round) % ids.size()]}, {"text", text}});
        ASSERT_EQ(writer->wait_result("mutationResult", request)["ok"], true) << "round " << round;
        reader->next_of_type("transition");
        // Positions equal the indexes in `ids`, so round 43 writes and checks note 3.
        ASSERT_EQ(reader->result(1)[round % 20]["text"], text) << "round " << round;
    }
}

TEST_F(SyncLive, AnAcknowledgedMutationSurvivesARestart) {
    {
        // The inner scope closes this client before the server restarts.
        auto client = client_for(alice);
        ASSERT_EQ(client->mutation("notes.add", {{"text", "kept"}})["ok"], true);
    }
    server.restart();
    // Alice's token from before the restart still has to be accepted for this client.
    auto client = client_for(alice);
    EXPECT_EQ(texts(client->subscribe(1, "notes.list")["value"]), std::vector<std::string>{"kept"});
}

}  // namespace
