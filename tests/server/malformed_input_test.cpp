// Malformed WebSocket frames on the sync socket and malformed HTTP on the sign-in and Google
// routes: each is answered as the protocol says or its connection is closed, nothing answers
// 5xx, and the service keeps serving its other clients.

#include "auth_steps.hpp"
#include "http_browser.hpp"
#include "sync_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

namespace moradune::testing {
namespace {

namespace net = boost::asio;

// A TCP connection that writes whatever bytes it is given, with a receive timeout.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : socket_(ioc_) {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
        // Five seconds without data make a blocking ::recv return -1, so a silent server fails a
        // case instead of hanging the run. The option is set on the native handle because fill
        // reads from that handle directly.
        const timeval timeout{5, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void send(const std::string& bytes) {
        boost::system::error_code ignored;  // the server may have closed already
        net::write(socket_, net::buffer(bytes), ignored);
    }

    // At least `count` more bytes, or fewer when the connection ends or times out.
    bool fill(std::size_t count) {
        // The count is for the whole buffer, bytes left from earlier reads included: with 10 bytes
        // held, fill(12) waits for two more and fill(10) returns at once. Callers who need new
        // data pass the present size plus one.
        while (buffer_.size() < count) {
            std::array<char, 65536> chunk{};
            const auto n = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
            // Zero means the peer closed, and a negative value means an error or the timeout. Both
            // end the wait, and what has arrived so far stays in the buffer.
            if (n <= 0) return false;
            buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

    // Removes the bytes from the front, so the next frame begins at index 0. With fewer than
    // `count` bytes held it returns just those, which is why next_text calls fill first.
    std::string take(std::size_t count) {
        auto taken = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return taken;
    }

    std::string& buffer() { return buffer_; }

private:
    net::io_context ioc_;
    net::ip::tcp::socket socket_;
    std::string buffer_;
};

// A WebSocket client frame, masked as clients must unless told otherwise.
std::string frame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true,
                  std::uint8_t reserved_bits = 0, std::optional<std::uint64_t> claimed_length = std::nullopt) {
    std::string out;
    // The top bit marks the last fragment, the next three are the reserved bits and the low four
    // the opcode. A whole text message starts with 0x80 | 0x1 = 0x81, and its first fragment, with
    // `fin` false, with 0x01.
    out += static_cast<char>((fin ? 0x80 : 0) | reserved_bits | opcode);
    // A claimed length changes only the header. The payload below is still written at its real
    // size, so a frame can promise more bytes than it brings.
    const std::uint64_t length = claimed_length.value_or(payload.size());
    const char mask_bit = masked ? static_cast<char>(0x80) : 0;
    // Lengths up to 125 fit in the second byte. 126 there announces a two-byte length and 127 an
    // eight-byte one, both with the high byte first. A masked payload of 126 bytes thus gets the
    // header bytes 0xfe 0x00 0x7e after the opcode byte.
    if (length < 126) {
        out += static_cast<char>(mask_bit | static_cast<char>(length));
    } else if (length <= 0xffff) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xff);
    } else {
        out += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
    }
    // The key goes between the length and the payload. A fixed key keeps the bytes the same on
    // each run, and the protocol's unmasking works with any key.
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked) out.append(key, 4);
    // Each byte is XORed with the key byte at its index modulo 4, so byte 5 uses key[1]. The
    // receiver undoes it with the same operation.
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return out;
}

// A message as JSON; "closed" and "timeout" stay texts.
Json as_json(const std::string& text) {
    // With exceptions switched off, a text that does not parse comes back as a discarded value and
    // is wrapped as a JSON string. Comparing parsed values instead of texts keeps the order of the
    // keys from mattering.
    auto parsed = Json::parse(text, nullptr, false);
    return parsed.is_discarded() ? Json(text) : parsed;
}

// Opcodes from 0x8 up are control frames, which may not be fragmented and carry at most 125 bytes.
// Several cases below break just these rules.
constexpr std::uint8_t kText = 0x1, kBinary = 0x2, kContinuation = 0x0, kClose = 0x8, kPing = 0x9;

// The sync socket spoken byte by byte: the upgrade, `connect`, then whatever frames a case sends.
class RawSocket {
public:
    // Returns only once the server has answered `connect`, so the frames of a case meet an open
    // session. Any other outcome throws, which fails the test before it can mistake a failed
    // handshake for the expected "closed".
    explicit RawSocket(std::uint16_t port) : connection_(port) {
        connection_.send(
            "GET /api/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        // Asks for at least one more byte until the blank line that ends the head has come. A read
        // may bring more than the head.
        while (connection_.buffer().find("\r\n\r\n") == std::string::npos)
            if (!connection_.fill(connection_.buffer().size() + 1)) throw std::runtime_error("no upgrade answer");
        // The 4 covers the blank line's own bytes, so take removes exactly the head. Frame bytes
        // that came in the same read stay buffered for next_text.
        const auto head_end = connection_.buffer().find("\r\n\r\n") + 4;
        const auto head = connection_.take(head_end);
        if (!head.starts_with("HTTP/1.1 101 ")) throw std::runtime_error("upgrade refused: " + head);
        send(frame(kText, R"({"type":"connect","clientVersion":"raw"})"));
        if (const auto answer = next_text(); as_json(answer) != Json{{"type", "connected"}, {"protocolVersion", 1}})
            throw std::runtime_error("not connected: " + answer);
    }

    void send(const std::string& bytes) { connection_.send(bytes); }

    // The next text message from the server; "closed" when it closes (a close frame or the
    // end of the stream), "timeout" when nothing comes.
    std::string next_text() {
        for (;;) {
            if (!connection_.fill(2)) return "closed";
            // The low four bits hold the opcode. The FIN bit is not looked at, so a text frame is
            // returned as one message.
            const auto opcode = static_cast<std::uint8_t>(connection_.buffer()[0]) & 0x0f;
            // Server frames carry no mask, so the payload follows the length directly and no key
            // has to be skipped.
            std::uint64_t length = static_cast<std::uint8_t>(connection_.buffer()[1]) & 0x7f;
            std::size_t header = 2;
            if (length == 126 || length == 127) {
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (!connection_.fill(2 + bytes)) return "closed";
                // The marker value 126 or 127 is dropped and the length built from the bytes after
                // it, high byte first: 0x01 0x2c gives (1 << 8) | 44 = 300.
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                    length = (length << 8) | static_cast<std::uint8_t>(connection_.buffer()[2 + i]);
                header += bytes;
            }
            // The whole frame must be buffered before anything is removed. Header and payload are
            // then taken together, so the next round starts on a frame boundary.
            if (!connection_.fill(header + length)) return "closed";
            connection_.take(header);
            auto payload = connection_.take(length);
            // Frames of other kinds, such as a pong, have already been taken from the buffer here,
            // so the loop simply goes on to the next one.
            if (opcode == kClose) return "closed";
            if (opcode == kText) return payload;
        }
    }

private:
    RawConnection connection_;
};

// Keeps a signed-in client connected next to the broken ones. After a case has done its damage,
// expect_bystander_served shows that this client's session still works.
class MalformedFrames : public ::testing::Test {
protected:
    // The initialisers depend on each other: the user is created on the running server, and the
    // client needs its port. The members below must therefore stay declared in this order.
    MalformedFrames() : user_(server_.create_user("bystander@example.com")), bystander_(server_.port()) {
        // An EXPECT, since ASSERT returns from the enclosing function and cannot be used in a
        // constructor.
        EXPECT_TRUE(bystander_.authenticate(user_.token));
        bystander_.subscribe(1, "categories.list");
    }

    // The other client is served as before.
    void expect_bystander_served() {
        // Checks the write and the live query together: the mutation must succeed, and then
        // transitions are read until query 1 holds `made_` categories. A test that creates
        // categories through this client on its own has to add them to `made_`. The counter also
        // gives each name here a different number.
        ASSERT_EQ(bystander_.mutation("categories.create",
                                      {{"name", "n" + std::to_string(++made_)}, {"color", "#000000"}})["ok"],
                  true);
        while (bystander_.result(1).size() < made_) bystander_.next_of_type("transition");
        // The health request comes from a separate HTTP client, so it covers requests outside the
        // sync socket too.
        EXPECT_EQ(HttpBrowser(server_.port()).get("/healthz").body, "ok");
    }

    TestServer server_;
    TestUser user_;
    SyncClient bystander_;
    std::size_t made_ = 0;
};

TEST_F(MalformedFrames, BrokenFramesCloseTheirConnectionAloneAndTheRestFailAlone) {
    const std::string half_char = "\xe3\x81";  // the first two bytes of "あ"
    const std::string unknown = R"({"type":"mutation","requestId":3,"function":"あ.x","args":{}})";
    // The character is three bytes long, e3 81 82. Cutting at `at + 1` leaves e3 in the first
    // fragment and 81 82 in the second, so neither is valid UTF-8 alone although the joined
    // message is.
    const auto at = unknown.find("あ");
    struct Case {
        const char* name;
        std::string bytes;
        std::string answer;  // "closed", or the message that comes back
    };
    // Each half is 716800 bytes, below the limit of 1048576, while both together with their
    // brackets and quotes make 1433604. Only a limit on the assembled message catches this.
    const std::string big(700 * 1024, ' ');
    // Some values sit right at a protocol edge: the ping has 126 bytes where 125 are allowed, and
    // the close code 0x03e7 is 999, just below the first valid code, 1000. The over-long message,
    // the split character and the empty text are sound frames, so they get an answer and the
    // connection stays open.
    const Case cases[] = {
        {"invalid UTF-8 in a text frame", frame(kText, "{\"type\":\"\xff\xfe\"}"), "closed"},
        {"UTF-8 cut off at the end of the message", frame(kText, "{\"a\":\"" + half_char), "closed"},
        {"an unmasked client frame", frame(kText, "{}", true, false), "closed"},
        {"a reserved opcode", frame(0x3, "{}"), "closed"},
        {"reserved bits without an extension", frame(kText, "{}", true, true, 0x40), "closed"},
        {"a ping longer than a control frame may be", frame(kPing, std::string(126, 'p')), "closed"},
        {"a fragmented ping", frame(kPing, "p", false), "closed"},
        {"a continuation with nothing to continue", frame(kContinuation, "{}"), "closed"},
        {"a binary frame inside a text message", frame(kText, "{", false) + frame(kBinary, "}"), "closed"},
        {"a close frame with a code no one may send", frame(kClose, std::string("\x03\xe7", 2)), "closed"},
        {"a message over the limit in fragments", frame(kText, "[\"" + big, false) + frame(kContinuation, big + "\"]"),
         R"({"type":"error","message":"Message too large: the limit is 1048576 bytes","code":"message_too_large","details":{"limit":1048576}})"},
        {"a character split across fragments",
         frame(kText, unknown.substr(0, at + 1), false) + frame(kContinuation, unknown.substr(at + 1)),
         R"({"type":"mutationResult","requestId":3,"ok":false,"error":{"message":"Unknown function: あ.x","code":"unknown_function","details":{"function":"あ.x"}}})"},
        {"an empty text frame", frame(kText, ""),
         R"({"type":"error","message":"Malformed message: not JSON","code":"invalid_message","details":{}})"},
    };
    for (const auto& c : cases) {
        // Each case gets its own connection, since most of them end it.
        RawSocket socket(server_.port());
        socket.send(c.bytes);
        EXPECT_EQ(as_json(socket.next_text()), as_json(c.answer)) << c.name;
        if (c.answer != "closed") {
            // The connection still answers.
            socket.send(frame(kText, R"({"type":"teleport"})"));
            EXPECT_EQ(as_json(socket.next_text()), (Json{{"type", "error"},
                                                         {"message", "Invalid message: unknown type \"teleport\""},
                                                         {"code", "invalid_message"},
                                                         {"details", {{"field", "type"}}}}))
                << c.name;
        }
        expect_bystander_served();
    }

    // A frame that claims 2^62 bytes: the server reads along without keeping them, and the
    // client's leaving ends it.
    {
        RawSocket socket(server_.port());
        // The payload is empty, so only the header with the eight-byte length and the key goes
        // out. The filler sent next then counts as the frame's content.
        socket.send(frame(kText, "", true, true, 0, std::uint64_t{1} << 62));
        // Two MiB is twice the message limit, so the server has to deal with more than it accepts
        // while the frame is still far from complete. The end of the block closes the connection
        // before the bystander is checked.
        socket.send(std::string(2 * 1024 * 1024, 'x'));
    }
    expect_bystander_served();
}

TEST_F(MalformedFrames, AFloodBeforeConnectAndRepeatedRequestIdsAreEachAnswered) {
    SyncClient early(server_.port(), "UTC", false);
    constexpr int kFlood = 500;
    // All 500 requests are sent before any answer is read, so they can pile up on the server. The
    // loop after this one then expects one refusal for each.
    for (int i = 0; i < kFlood; ++i)
        early.send(
            {{"type", "mutation"}, {"requestId", i}, {"function", "categories.create"}, {"args", Json::object()}});
    for (int i = 0; i < kFlood; ++i) ASSERT_EQ(early.next()["message"], "Send `connect` first") << i;
    // The refusals must not have used up the connection: `connect` still works. It does not sign
    // anyone in, so the mutation after it fails with a different message.
    early.send({{"type", "connect"}, {"clientVersion", "1"}});
    EXPECT_EQ(early.next()["type"], "connected");
    EXPECT_EQ(early.mutation("categories.create", {{"name", "x"}, {"color", "#000000"}})["error"]["message"],
              "Not authenticated");

    // Two calls under one request id, and a message naming its id twice: each is answered.
    for (int i = 0; i < 2; ++i)
        bystander_.send({{"type", "mutation"},
                         {"requestId", 9},
                         {"function", "categories.create"},
                         {"args", {{"name", "twin"}, {"color", "#000000"}}}});
    // One wait for each of the two calls. The repeated id must neither drop the second call nor
    // merge it with the first.
    EXPECT_EQ(bystander_.wait_result("mutationResult", 9)["ok"], true);
    EXPECT_EQ(bystander_.wait_result("mutationResult", 9)["ok"], true);
    // Both twins are now in the subscribed list. Without this, the final check would wait for a
    // count that is already reached and could return before its own category arrived.
    made_ += 2;
    // Sent as text, because a Json object holds a key only once. Which of the two ids wins is left
    // open, but there must be an answer that carries one of them.
    bystander_.send_text(R"({"type":"mutation","requestId":10,"requestId":11,"function":"nothing.here","args":{}})");
    const auto answer = bystander_.next_of_type("mutationResult");
    EXPECT_TRUE(answer["requestId"] == 10 || answer["requestId"] == 11) << answer;
    EXPECT_EQ(answer["error"]["message"], "Unknown function: nothing.here");
    expect_bystander_served();
}

TEST_F(MalformedFrames, JsonOfTheWrongShapeIsAnsweredAndTheConnectionStays) {
    const std::string id_problem = "Invalid message: `requestId` must be a whole number from 0 to 2^53 - 1";
    const std::pair<std::string, std::string> cases[] = {
        {"null", "Malformed message: not a JSON object"},
        {"\"text\"", "Malformed message: not a JSON object"},
        {"1e999", "Malformed message: not JSON"},
        {R"({"type":"mutation","requestId":1,"function":"tasks.create","args":{"title":"\ud800"}})",
         "Malformed message: not JSON"},
        {R"({"type":["connect"]})", "Invalid message: `type` must be a text"},
        {R"({"type":"mutation","requestId":9007199254740993,"function":"x.y","args":{}})", id_problem},
        {R"({"type":"mutation","requestId":18446744073709551615,"function":"x.y","args":{}})", id_problem},
        {R"({"type":"mutation","requestId":1e999,"function":"x.y","args":{}})", "Malformed message: not JSON"},
        {R"({"type":"unsubscribe"})", "Invalid message: `queryId` must be a whole number from 0 to 2^53 - 1"},
    };
    // All cases run on the bystander's one connection, so each answer also shows that the message
    // before it did not close the socket.
    for (const auto& [text, message] : cases) {
        bystander_.send_text(text);
        EXPECT_EQ(bystander_.next_of_type("error")["message"], message) << text;
    }
    expect_bystander_served();
}

// Raw HTTP, so that a case may carry anything: duplicate headers, broken encodings, no body.
unsigned status_of_raw(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers, const std::string& body) {
    RawConnection connection(port);
    // The Host line is already here, so a case that adds its own sends two of them.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& header : headers) request += header + "\r\n";
    // A POST states its length even when the body is empty, so the server need not guess where the
    // request ends. Other methods without a body send no length.
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    connection.send(request + "\r\n" + body);
    // Twelve bytes are enough for "HTTP/1.1 404", so the rest of the reply is not waited for.
    while (connection.buffer().size() < 12 && connection.fill(connection.buffer().size() + 1)) {
    }
    const auto& reply = connection.buffer();
    // With no usable status line the result is 0. That fails the lower bound in the caller, so a
    // connection dropped without an answer does not count as a refusal.
    if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
    return static_cast<unsigned>(std::stoi(reply.substr(9, 3)));
}

class MalformedHttp : public ::testing::Test {
protected:
    TestServer server_;
};

TEST_F(MalformedHttp, TheSignInAndGoogleRoutesAnswerBadRequestsWithAClearRefusal) {
    const auto challenge = new_challenge();
    const std::string form = "application/x-www-form-urlencoded";
    const std::string json = "Content-Type: application/json";
    const std::string form_type = "Content-Type: " + form;
    // Built from the port the test server listens on, so that it names the server's own origin.
    // One case replaces it with a foreign one.
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(server_.port());
    // Has no csrf field: the cases that post it leave the field out, except one that appends two.
    const std::string good_fields =
        "challenge=" + challenge + "&provider=google&mode=sign-in&email=a%40b.c&password=12345678";
    struct Case {
        const char* method;
        std::string target;
        std::vector<std::string> headers;
        std::string body;
        // False where the request is odd but harmless and the route may serve it: the first of
        // repeated parameters, a sign-out without a session, a provider's answer sent back to
        // the sign-in form. It must still not fail inside.
        bool refused = true;
    };
    // The cases run in order against one server. The NUL byte in one form body is added as
    // std::string(1, '\0'), because a literal converted to std::string would end at it.
    const std::vector<Case> cases{
        // Methods a route does not take.
        {"PUT", "/api/auth/token", {}, ""},
        {"DELETE", "/api/auth/session", {}, ""},
        {"GET", "/api/auth/sign-out", {}, ""},
        {"GET", "/api/auth/one-time-token/verify", {}, ""},
        {"PATCH", "/connect-desktop?challenge=" + challenge + "&provider=google", {}, ""},
        {"GET", "/connect-desktop/password", {}, ""},
        {"POST", "/connect-desktop/start", {form_type, origin}, ""},
        {"GET", "/connect-desktop/confirm", {}, ""},
        {"GET", "/connect-desktop/switch-account", {}, ""},
        {"PUT", "/connect-desktop/callback", {}, ""},
        {"POST", "/api/google/callback", {form_type}, "code=x&state=y"},
        {"POST", "/connect-desktop/done", {form_type}, ""},
        // Missing, duplicate and broken parameters.
        {"GET",
         "/connect-desktop?challenge=" + challenge + "&challenge=" + new_challenge() + "&provider=google",
         {},
         "",
         false},
        {"GET", "/connect-desktop?challenge=" + challenge + "&provider=google&provider=apple", {}, "", false},
        {"GET", "/connect-desktop?challenge=" + challenge + "&provider=google&%", {}, "", false},
        {"GET", "/connect-desktop/start?challenge=" + challenge, {}, ""},
        {"GET", "/connect-desktop/start?challenge=" + challenge + "&provider=google", {}, ""},
        {"GET", "/connect-desktop/start?challenge=" + challenge + "&provider=apple", {}, ""},
        {"GET", "/connect-desktop/callback", {}, ""},
        {"GET", "/connect-desktop/callback?state=x", {}, ""},
        {"GET", "/connect-desktop/callback?code=x&state=x&state=y", {}, ""},
        {"GET", "/connect-desktop/callback?error=access_denied&state=x", {}, ""},
        {"GET", "/connect-desktop/callback?code=%zz&state=%", {}, ""},
        {"POST", "/connect-desktop/callback", {form_type}, "code=&state=", false},
        {"POST", "/connect-desktop/callback", {form_type}, std::string(60 * 1024, '&'), false},
        {"GET", "/api/google/callback", {}, ""},
        {"GET", "/api/google/callback?code=x", {}, ""},
        {"GET", "/api/google/callback?code=x&state=a&state=b", {}, ""},
        {"GET", "/api/google/callback?error=", {}, ""},
        {"GET", "/api/google/callback?error=denied&state=" + std::string(8000, 's'), {}, ""},
        {"GET", "/api/google/callback?code=%zz&state=%", {}, ""},
        // Sign-in and sign-up forms: bodies of every wrong kind.
        {"POST", "/connect-desktop/password", {form_type, origin}, ""},
        {"POST", "/connect-desktop/password", {json, origin}, R"({"email":"a@b.c"})"},
        {"POST", "/connect-desktop/password", {"Content-Type: text/plain", origin}, good_fields},
        {"POST", "/connect-desktop/password", {"Content-Type: multipart/form-data; boundary=x", origin}, "--x--"},
        {"POST", "/connect-desktop/password", {origin}, good_fields},
        {"POST", "/connect-desktop/password", {form_type, origin}, good_fields},  // no csrf
        {"POST", "/connect-desktop/password", {form_type, origin}, good_fields + "&csrf=x&csrf=y&email=c%40d.e"},
        {"POST", "/connect-desktop/password", {form_type, origin}, "challenge=%zz&mode=%&email=%e3%81&password"},
        {"POST", "/connect-desktop/password", {form_type, origin}, "=&&==&" + std::string(1, '\0') + "=x"},
        {"POST", "/connect-desktop/password", {form_type, origin}, "mode=" + std::string(60 * 1024, 'x')},
        {"POST", "/connect-desktop/password", {form_type, origin}, std::string(200 * 1024, 'a')},
        {"POST", "/connect-desktop/password", {form_type, "Origin: https://evil.example"}, good_fields},
        {"POST", "/connect-desktop/confirm", {form_type, origin}, "challenge=" + challenge + "&csrf=%"},
        {"POST", "/connect-desktop/switch-account", {form_type, origin}, ""},
        // The token routes.
        {"POST", "/api/auth/one-time-token/verify", {"Content-Type: text/plain"}, R"({"token":"x"})"},
        {"POST", "/api/auth/one-time-token/verify", {}, R"({"token":"x"})"},
        {"POST", "/api/auth/one-time-token/verify", {json}, R"({"token":5})"},
        {"POST", "/api/auth/one-time-token/verify", {json}, R"({"token":"x","token":"y"})"},
        {"POST", "/api/auth/one-time-token/verify", {json}, R"({"token":"x","extra":[1,2,3]})"},
        {"POST", "/api/auth/one-time-token/verify", {json}, std::string(10000, '[') + std::string(10000, ']')},
        {"POST", "/api/auth/one-time-token/verify", {json}, "{\"token\":\"" + std::string(60 * 1024, 'x') + "\"}"},
        {"POST", "/api/auth/one-time-token/verify", {json}, "{\"token\":\"\xff\xfe\"}"},
        {"POST", "/api/auth/one-time-token/verify", {json}, ""},
        {"POST", "/api/auth/one-time-token/verify", {json}, std::string(100 * 1024, ' ')},
        // Cookies and headers.
        {"GET", "/api/auth/token", {"Cookie: moradune_session=garbage"}, ""},
        {"GET", "/api/auth/token", {"Cookie: moradune_session"}, ""},
        {"GET", "/api/auth/token", {"Cookie: ;;;; =; =x; moradune_session=a; moradune_session=b"}, ""},
        {"GET", "/api/auth/token", {"Cookie: moradune_session=" + std::string(12 * 1024, 'c')}, ""},
        {"GET", "/api/auth/token", {"Cookie: moradune_session=\xff\xfe\x01"}, ""},
        {"GET", "/api/auth/token", {"Cookie: a=1", "Cookie: moradune_session=x"}, ""},
        {"GET", "/api/auth/token", {"X-Big: " + std::string(20 * 1024, 'h')}, ""},
        {"GET", "/api/auth/token", {"Host: 127.0.0.1"}, ""},
        {"GET",
         "/connect-desktop?challenge=" + challenge + "&provider=google",
         {"Cookie: moradune_browser=" + std::string(4000, '%')},
         "",
         false},
        {"POST", "/api/auth/sign-out", {json, "Cookie: moradune_session=%%%"}, "not json", false},
    };
    for (const auto& c : cases) {
        const auto status = status_of_raw(server_.port(), c.method, c.target, c.headers, c.body);
        // Together the two bounds accept 400 to 499 for a refused case and 200 to 499 for a
        // harmless one, so a redirect passes only for the latter. Target and body are cut in the
        // failure text, as some are many KiB long.
        EXPECT_GE(status, c.refused ? 400u : 200u)
            << c.method << " " << c.target.substr(0, 80) << " " << c.body.substr(0, 60);
        EXPECT_LT(status, 500u) << c.method << " " << c.target.substr(0, 80) << " " << c.body.substr(0, 60);
    }

    // Still serving, the whole sign-in included.
    HttpBrowser browser(server_.port());
    // Runs on the same server after all the bad requests, and needs the whole flow to end with a
    // token.
    EXPECT_FALSE(sign_up(browser, "after@example.com").backend_token.empty());
}

}  // namespace
}  // namespace moradune::testing
