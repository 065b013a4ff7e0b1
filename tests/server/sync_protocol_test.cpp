// The sync protocol at its edges: the handshake, authentication, refusals, and input that
// must fail alone without closing the connection.

#include "sync_fixture.hpp"
#include "sync_notes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace moradune::testing;

// The tests send both valid and broken messages over a real connection and check the exact
// answers. The fixture starts a server with the notes functions and their table but creates no
// users, since several checks concern a client without a session; a test that needs a user makes
// its own. A client connects, then may authenticate, then subscribes and calls, and after each
// refusal the same connection is used again.
class SyncProtocol : public testing::Test {
protected:
    TestServer server{register_notes};
    void SetUp() override { create_notes_table(server); }
};

TEST_F(SyncProtocol, ConnectsAuthenticatesAndDropsTheAuthentication) {
    const auto user = server.create_user("a@example.com");
    SyncClient client(server.port(), "Asia/Tokyo");

    // Before a token: functions that need a session refuse, the others answer.
    EXPECT_EQ(client.subscribe(1, "notes.list")["error"]["message"], "Not authenticated");
    // Registered as needing no session, so it answers with an empty list.
    EXPECT_EQ(client.subscribe(2, "public.notes")["value"], Json::array());
    EXPECT_EQ(client.mutation("notes.add", {{"text", "x"}})["error"]["message"], "Not authenticated");

    EXPECT_TRUE(client.authenticate(user.token));
    // The change of user re-ran the refused query before `auth` arrived.
    EXPECT_EQ(client.result(1), Json::array());
    ASSERT_EQ(client.mutation("notes.add", {{"text", "x"}})["ok"], true);
    // The transition is read before the mutation's result, so the copy of query 1 already holds
    // the note.
    EXPECT_EQ(client.result(1).size(), 1u);

    // Authenticating without a token signs the user out, so the answer is false. Query 1 stays
    // subscribed and turns from a list into an error.
    EXPECT_FALSE(client.authenticate(std::nullopt));
    EXPECT_EQ(client.query_error(1).value()["message"], "Not authenticated");

    // Sent as a raw message because `authenticate` returns just a bool and the text of the refusal
    // is checked here.
    client.send({{"type", "authenticate"}, {"token", "forged"}});
    const Json refused = client.next_of_type("auth");
    EXPECT_EQ(refused["authenticated"], false);
    EXPECT_EQ(refused["message"], "Not authenticated: the token was refused");
}

TEST_F(SyncProtocol, CallsNameTheirProblem) {
    const auto user = server.create_user("a@example.com");
    SyncClient client(server.port());
    ASSERT_TRUE(client.authenticate(user.token));
    // One refused call and the complete error it must produce.
    struct Case {
        const char* type;
        const char* function;
        Json args;
        const char* message;
        const char* code;
        Json details;
    };
    // Details shared by most argument errors. The range error also carries `min` and `max` and is
    // therefore written out in its case.
    const auto argument = [](const char* name, const char* problem) {
        return Json{{"argument", name}, {"problem", problem}};
    };
    // The cases go from an unknown name over the wrong kind and bad arguments to a function that
    // throws. A text of three spaces counts as empty, and -1 lies just below the allowed 0 to
    // 1000000. The last case shows that the thrown text does not reach the client.
    const Case cases[] = {
        {"mutation",
         "planner.unknown",
         Json::object(),
         "Unknown function: planner.unknown",
         "unknown_function",
         {{"function", "planner.unknown"}}},
        {"mutation",
         "notes.list",
         Json::object(),
         "notes.list is not a mutation",
         "wrong_kind",
         {{"function", "notes.list"}, {"kind", "query"}}},
        {"action",
         "notes.add",
         Json::object(),
         "notes.add is not an action",
         "wrong_kind",
         {{"function", "notes.add"}, {"kind", "mutation"}}},
        {"mutation", "notes.add", Json::object(), "Invalid argument `text`: required", "invalid_argument",
         argument("text", "required")},
        {"mutation",
         "notes.add",
         {{"text", 5}},
         "Invalid argument `text`: expected a string",
         "invalid_argument",
         argument("text", "wrongType")},
        {"mutation",
         "notes.add",
         {{"text", "   "}},
         "Invalid argument `text`: must not be empty",
         "invalid_argument",
         argument("text", "empty")},
        {"mutation",
         "notes.add",
         {{"text", "a"}, {"colour", "red"}},
         "Invalid argument `colour`: not expected",
         "invalid_argument",
         argument("colour", "unexpected")},
        {"mutation",
         "notes.add",
         {{"text", "a"}, {"position", -1}},
         "Invalid argument `position`: must be from 0 to 1000000",
         "invalid_argument",
         {{"argument", "position"}, {"problem", "outOfRange"}, {"min", 0}, {"max", 1000000}}},
        {"mutation", "notes.add", Json::array(), "Invalid arguments: expected an object", "invalid_argument",
         argument("args", "wrongType")},
        {"mutation", "notes.crash", Json::object(), "Internal server error", "internal", Json::object()},
    };
    for (const auto& c : cases) {
        // `type` is a `const char*`, and comparing two of those with == would compare addresses,
        // hence the `std::string`.
        const Json answer =
            c.type == std::string("mutation") ? client.mutation(c.function, c.args) : client.action(c.function, c.args);
        EXPECT_EQ(answer["ok"], false) << c.function;
        // The whole error object is compared, so an additional field would fail the test too.
        EXPECT_EQ(answer["error"], Json({{"message", c.message}, {"code", c.code}, {"details", c.details}}))
            << c.function << " " << c.args;
    }
    // Subscriptions refuse an unknown name and a wrong kind with the same codes as calls do.
    EXPECT_EQ(client.subscribe(1, "tasks.nothing")["error"]["code"], "unknown_function");
    EXPECT_EQ(client.subscribe(2, "notes.add")["error"],
              Json({{"message", "notes.add is not a query"},
                    {"code", "wrong_kind"},
                    {"details", {{"function", "notes.add"}, {"kind", "mutation"}}}}));

    // `data` travels beside the code, unchanged.
    const Json refused = client.mutation("notes.addThenRefuse", {{"text", "gone"}});
    EXPECT_EQ(refused["error"], Json({{"message", "Refused on purpose"},
                                      {"code", "conflict"},
                                      {"details", {{"reason", "onPurpose"}}},
                                      {"data", "the reason"}}));
    // Still empty: the insert of notes.addThenRefuse was undone, and none of the refused calls
    // above left a note.
    EXPECT_EQ(client.subscribe(3, "notes.list")["value"], Json::array());
}

TEST_F(SyncProtocol, GarbageFailsAloneAndTheConnectionStaysUsable) {
    const auto user = server.create_user("a@example.com");
    SyncClient client(server.port());
    ASSERT_TRUE(client.authenticate(user.token));

    // Raw text to send and the answer expected for it. A null `field` means that the details are
    // not checked.
    struct Case {
        std::string text;
        const char* answer;  // the message type that must come back
        const char* message;
        const char* field = nullptr;  // the field an invalid_message names
    };
    // Where the refusal arrives depends on what could be read. With a usable `requestId` it comes
    // as the result of that call, as for request 7 whose `function` is 5; with -1, 1.5 or no id
    // there is nothing to attach it to, so a plain `error` is sent. A subscription with a usable
    // `queryId` gets its error in a transition. The last case is valid JSON, yet it is refused for
    // its depth before its shape is looked at, or it would be called "not a JSON object".
    const Case cases[] = {
        {"not json", "error", "Malformed message: not JSON"},
        {"{\"type\":\"connect\"", "error", "Malformed message: not JSON"},
        {"[1,2]", "error", "Malformed message: not a JSON object"},
        {"{}", "error", "Invalid message: `type` must be a text", "type"},
        {R"({"type":"teleport"})", "error", "Invalid message: unknown type \"teleport\"", "type"},
        {R"({"type":"connect","clientVersion":"x"})", "error", "Already connected"},
        {R"({"type":"mutation","function":"notes.add","args":{}})", "error",
         "Invalid message: `requestId` must be a whole number from 0 to 2^53 - 1", "requestId"},
        {R"({"type":"mutation","requestId":-1,"function":"notes.add","args":{}})", "error",
         "Invalid message: `requestId` must be a whole number from 0 to 2^53 - 1", "requestId"},
        {R"({"type":"mutation","requestId":1.5,"function":"notes.add","args":{}})", "error",
         "Invalid message: `requestId` must be a whole number from 0 to 2^53 - 1", "requestId"},
        {R"({"type":"mutation","requestId":7,"function":5,"args":{}})", "mutationResult",
         "Invalid message: `function` must be a text", "function"},
        {R"({"type":"action","requestId":8,"function":"notes.addTwice"})", "actionResult",
         "Invalid arguments: expected an object"},
        {R"({"type":"subscribe","queryId":"one","function":"notes.list","args":{}})", "error",
         "Invalid message: `queryId` must be a whole number from 0 to 2^53 - 1"},
        {R"({"type":"subscribe","queryId":9,"function":"notes.list","args":"all"})", "transition",
         "Invalid arguments: expected an object"},
        {R"({"type":"authenticate","token":42})", "error", "Invalid message: `token` must be a text", "token"},
        {std::string(100, '[') + std::string(100, ']'), "error", "Malformed message: nested too deep"},
    };
    for (const auto& c : cases) {
        client.send_text(c.text);
        // Each input must give exactly one answer. A second one would be read as the answer to the
        // next case.
        const Json answer = client.next();
        ASSERT_EQ(answer["type"], c.answer) << c.text << " → " << answer;
        // Brings the three forms together: an `error` message is the error itself, a transition
        // holds it in its first query, and a result holds it under `error`.
        const Json error = answer["type"] == "error"        ? answer
                           : answer["type"] == "transition" ? answer["queries"][0]["error"]
                                                            : answer["error"];
        EXPECT_EQ(error["message"], c.message) << c.text;
        // The table has no code column; the code follows from how the message begins. "Invalid
        // arguments" concerns what the function was given, the rest concerns the message itself.
        const bool arguments = std::string(c.message).starts_with("Invalid arguments");
        EXPECT_EQ(error["code"], arguments ? "invalid_argument" : "invalid_message") << c.text;
        if (c.field) {
            EXPECT_EQ(error["details"]["field"], c.field) << c.text;
        }
    }

    // The text alone is 10 bytes more than 1024 * 1024 = 1048576, so the message is over the limit
    // whatever surrounds it.
    client.send_text("{\"type\":\"mutation\",\"requestId\":11,\"function\":\"notes.add\",\"args\":{\"text\":\"" +
                     std::string(1024 * 1024 + 10, 'x') + "\"}}");
    const Json too_large = client.next();
    EXPECT_EQ(too_large["message"], "Message too large: the limit is 1048576 bytes");
    EXPECT_EQ(too_large["code"], "message_too_large");
    EXPECT_EQ(too_large["details"], Json({{"limit", 1048576}}));
    // The binary message is answered like the other malformed input, and the connection stays
    // open.
    client.send_binary("\x01\x02");
    const Json binary = client.next();
    EXPECT_EQ(binary["message"], "Malformed message: binary messages are not accepted");
    EXPECT_EQ(binary["code"], "invalid_message");

    // Nothing above wrote anything, and the connection still works.
    EXPECT_EQ(client.subscribe(1, "notes.list")["value"], Json::array());
    EXPECT_EQ(client.mutation("notes.add", {{"text", "after"}})["ok"], true);
    // The live list follows the mutation as well, so subscriptions still work after all the
    // refusals.
    EXPECT_EQ(client.result(1).size(), 1u);
}

TEST_F(SyncProtocol, MessagesBeforeConnectAreRefused) {
    // The last argument keeps the client from sending `connect` itself, so the test can choose
    // what comes first.
    SyncClient client(server.port(), "UTC", false);
    client.send({{"type", "subscribe"}, {"queryId", 1}, {"function", "public.notes"}, {"args", Json::object()}});
    EXPECT_EQ(client.next()["message"], "Send `connect` first");
    // `function` is invalid here too, but the missing `connect` is reported, so that check comes
    // before the fields are looked at.
    client.send({{"type", "mutation"}, {"requestId", 1}, {"function", 5}, {"args", Json::object()}});
    EXPECT_EQ(client.next()["message"], "Send `connect` first");
    // A refused `connect` leaves the connection as it was: the next attempt succeeds and is not
    // answered with "Already connected".
    client.send({{"type", "connect"}, {"clientVersion", "1"}, {"timeZone", "../../etc/passwd"}});
    EXPECT_EQ(client.next()["message"], "Invalid message: `timeZone` must be an IANA time zone name");
    // A name of three parts shows that slashes as such are allowed in a zone.
    client.send({{"type", "connect"}, {"clientVersion", "1"}, {"timeZone", "America/Argentina/Buenos_Aires"}});
    EXPECT_EQ(client.next(), Json({{"type", "connected"}, {"protocolVersion", 1}}));
}

}  // namespace
