// The service under hostile load and on failing storage: sockets that never sign in,
// sign-up floods beside a user's writes, forwarded addresses, ambiguous framing, foreign
// pages opening the sync socket, and a database file that goes away under it.

#include "auth_service_fixture.hpp"
#include "auth/throttle.hpp"
#include "auth_steps.hpp"
#include "http/client_address.hpp"
#include "log/log.hpp"
#include "storage/database_url.hpp"
#include "sync_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace moradune::testing {
namespace {

using server::http::TrustedProxies;
using namespace std::chrono_literals;

TEST(ClientAddress, OnlyATrustedPeerMayNameTheClientAndOnlyTheHopsWeTrustAreSkipped) {
    // Two ranges and one bare address, so both ways of naming a proxy are tried, in IPv4 and IPv6.
    const TrustedProxies proxies({"10.0.0.0/8", "fd00::/8", "192.0.2.7"});
    struct Case {
        const char* peer;
        std::optional<std::string_view> forwarded;
        std::optional<std::string_view> forwarded_for;
        const char* client;
    };
    const std::vector<Case> cases{
        {"203.0.113.9", std::nullopt, "198.51.100.1", "203.0.113.9"},  // not a proxy of ours
        {"10.1.2.3", std::nullopt, std::nullopt, "10.1.2.3"},          // a proxy that names nobody
        {"10.1.2.3", std::nullopt, "198.51.100.1", "198.51.100.1"},
        {"10.1.2.3", std::nullopt, "6.6.6.6, 198.51.100.1, 10.9.9.9",
         "198.51.100.1"},                                              // the client's own claim is left
        {"10.1.2.3", std::nullopt, "10.2.2.2, 10.3.3.3", "10.2.2.2"},  // all ours: the farthest
        {"192.0.2.7", std::nullopt, "198.51.100.1:4711", "198.51.100.1"},
        {"::ffff:10.1.2.3", std::nullopt, "198.51.100.1", "198.51.100.1"},  // IPv4-mapped peer
        {"fd00::1", std::nullopt, "[2001:db8::1]:80", "2001:db8::1"},
        {"10.1.2.3", R"(for="[2001:db8::2]:4711";proto=https, For=10.4.4.4)", "1.1.1.1", "2001:db8::2"},
        {"10.1.2.3", "for=198.51.100.3;by=10.1.2.3", std::nullopt, "198.51.100.3"},
        {"10.1.2.3", std::nullopt, "not an address", "10.1.2.3"},
        {"10.1.2.3", "for=unknown", std::nullopt, "10.1.2.3"},
        {"10.1.2.3", std::nullopt, "198.51.100.1,,", "10.1.2.3"},
        {"192.0.2.8", std::nullopt, "198.51.100.1", "192.0.2.8"},  // a single address is a range of one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxies.client_of(c.peer, c.forwarded, c.forwarded_for), c.client)
            << c.peer << " " << c.forwarded.value_or("-") << " " << c.forwarded_for.value_or("-");
    }
    // Prefixes longer than the address (32 or 128 bits), too few octets, a missing part, a host
    // name and trailing characters are all refused, not trimmed to something valid.
    for (const auto* bad :
         {"10.0.0.0/33", "fd00::/129", "10.0.0/8", "10.0.0.0/", "/8", "host.example", "10.0.0.0/8x"}) {
        EXPECT_FALSE(server::http::parse_cidr(bad)) << bad;
    }
    EXPECT_EQ(server::http::to_string(*server::http::parse_cidr("10.1.2.3/8")), "10.0.0.0/8");
}

// One raw request, so that it may carry what no client library sends; answers the status.
unsigned raw_status(std::uint16_t port, const std::string& request) {
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    net::write(socket, net::buffer(request));
    std::string reply;
    boost::system::error_code ignored;
    // Twelve bytes are enough for "HTTP/1.1 " and three digits. The error is dropped because a
    // server that closes early just leaves a short reply, which the next check handles.
    net::read(socket, net::dynamic_buffer(reply), net::transfer_at_least(12), ignored);
    // Zero is no HTTP status, so a missing or foreign reply fails any comparison with an expected
    // one.
    if (!reply.starts_with("HTTP/1.1 ")) return 0;
    return static_cast<unsigned>(std::stoi(reply.substr(9, 3)));
}

class HostileLoad : public AuthServiceTest {
protected:
    void SetUp() override {
        // One second keeps the idle socket test short; that test's sleep must stay longer than
        // this.
        start([](server::Options& options) { options.signInTimeoutSeconds = 1; });
    }
};

TEST_F(HostileLoad, AmbiguousHostsAndFramingsAreRefusedAndASingleChunkedBodyIsRead) {
    // The head stops before the blank line that ends the headers, so each case can add its own
    // framing first.
    const std::string head = "POST /api/auth/sign-out HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // One chunk of two bytes holding {}, then the chunk of size zero that ends the body.
    const std::string chunked_body = "2\r\n{}\r\n0\r\n\r\n";
    struct Case {
        std::string request;
        unsigned status;
    };
    // A request is refused when two parties could read it differently: two Host headers, a length
    // beside a transfer coding, or any coding other than a single chunked. Otherwise a proxy and
    // the service might disagree on where the body ends. The last two cases show that letter case
    // and surrounding spaces don't matter.
    const std::vector<Case> cases{
        {"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 400},
        {head + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n" + chunked_body, 400},
        {head + "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n\r\n{}", 400},
        {head + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked_body, 400},
        {head + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, 400},
        {head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, 200},
        {head + "Content-Type: application/json\r\nTransfer-Encoding:  Chunked \r\n\r\n" + chunked_body, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(raw_status(port, c.request), c.status) << c.request;
}

TEST_F(HostileLoad, OnlyTheDocumentsOwnOriginsAndProgramsWithoutOneMayOpenTheSyncSocket) {
    // Sends the WebSocket handshake as an ordinary GET, so the status shows the decision: 101 when
    // the socket opens, 403 when the origin is refused. Without a value no Origin header is sent,
    // as with a program that is not a browser.
    const auto upgrade = [&](std::optional<std::string> origin) {
        HttpBrowser::Headers headers{{"Connection", "Upgrade"},
                                     {"Upgrade", "websocket"},
                                     {"Sec-WebSocket-Version", "13"},
                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
        if (origin) headers.emplace_back("Origin", *origin);
        return HttpBrowser(port).get("/api/sync", headers).status;
    };
    EXPECT_EQ(upgrade(std::nullopt), 101u);
    EXPECT_EQ(upgrade(own_origin()), 101u);
    EXPECT_EQ(upgrade("moradune://app"), 101u);
    // Browsers send the word null for pages without an origin of their own, so it must not count
    // as a missing header. The last entry has the right host but another port, which makes it a
    // different origin.
    for (const auto* foreign : {"https://evil.example", "null", "http://127.0.0.1:1"}) {
        EXPECT_EQ(upgrade(std::string(foreign)), 403u) << foreign;
    }
}

TEST_F(HostileLoad, AnUnknownTimeZoneIsRefusedAtConnect) {
    SyncClient client(port, "UTC", false);
    // The connect message is written by hand so that it can carry a zone that doesn't exist.
    client.send({{"type", "connect"}, {"clientVersion", "test"}, {"timeZone", "Mars/Olympus_Mons"}});
    const auto answer = client.next();
    EXPECT_EQ(answer.at("type"), "error");
    EXPECT_EQ(answer.value("code", ""), "invalid_message") << answer;
    // The details name the field at fault, so a client can tell this refusal from other invalid
    // messages.
    EXPECT_EQ(answer.at("details").value("field", ""), "timeZone") << answer;
    EXPECT_NE(answer.at("message").get<std::string>().find("unknown time zone"), std::string::npos) << answer;
    SyncClient known(port, "Asia/Tokyo");  // and a known one connects
    EXPECT_TRUE(known.subscribe(1, "authProviders.list").contains("value"));
}

TEST_F(HostileLoad, ASyncSocketThatNeitherSignsInNorSubscribesIsClosedAndOneThatDoesIsKept) {
    SyncClient idle(port);
    SyncClient signed_out(port);
    // A public query that needs no session is reason enough to keep a signed-out socket open.
    signed_out.subscribe(1, "authProviders.list");
    SyncClient private_only(port);
    private_only.subscribe(1, "tasks.list");  // refused without a session: not a reason to stay
    // Longer than the one second sign-in limit set by the fixture, so the deadline has passed for
    // all three sockets.
    std::this_thread::sleep_for(1500ms);
    // Send and next share one block because a closed connection may show up at either: a write can
    // still succeed locally after the other side has gone.
    EXPECT_THROW(
        {
            idle.send(
                {{"type", "subscribe"}, {"queryId", 2}, {"function", "authProviders.list"}, {"args", Json::object()}});
            idle.next();
        },
        std::exception);
    EXPECT_THROW(
        {
            private_only.send({{"type", "unsubscribe"}, {"queryId", 1}});
            private_only.next();
        },
        std::exception);
    // The socket that subscribed has outlived the deadline and still answers a new query.
    EXPECT_TRUE(signed_out.subscribe(2, "authProviders.list").contains("value"));
}

TEST_F(HostileLoad, ASignUpFloodFromManyAddressesIsAnsweredAtOnceOrThrottledWhileAnotherUsersWritesGoOn) {
    HttpBrowser owner(port);
    const auto user = sign_up(owner, "writer@example.com");
    SyncClient writer(port);
    // The writer signs in before the flood starts, so its own sign-up doesn't compete with the
    // others.
    ASSERT_TRUE(writer.authenticate(user.backend_token));

    std::vector<std::future<unsigned>> sign_ups;
    for (int i = 0; i < 48; ++i) {
        // The async policy matters: a deferred task would never report ready and the loop below
        // would not end. The index is captured by value because the loop goes on changing it.
        sign_ups.push_back(std::async(std::launch::async, [&, i] {
            HttpBrowser browser(port);
            browser.set_source("127.0.2." + std::to_string(i % 8 + 1));
            return submit_password(browser, new_challenge(), "sign-up", "flood" + std::to_string(i) + "@example.com",
                                   "correct horse")
                .status;
        }));
    }
    int writes = 0;
    // Writing goes on until at least 20 writes are done and every sign-up has its answer, so the
    // writes overlap the whole flood however long it takes.
    while (writes < 20 || std::any_of(sign_ups.begin(), sign_ups.end(),
                                      [](auto& f) { return f.wait_for(0ms) != std::future_status::ready; })) {
        const auto done = writer.mutation("tasks.create", {{"title", "during the flood " + std::to_string(writes)}});
        ASSERT_EQ(done.at("ok"), true) << done;
        ++writes;
    }
    std::map<unsigned, int> answers;
    // A future gives up its result only once, so the answers are counted by status here and the
    // checks below use the map.
    for (auto& sign_up : sign_ups) ++answers[sign_up.get()];
    for (const auto& [status, count] : answers) {
        // Made, refused by the per-address limit, or refused at once by a full hashing queue.
        EXPECT_TRUE(status == 303u || status == 429u || status == 503u) << status << " x" << count;
    }
    // At least one sign-up must succeed, or a service that refused everybody would pass.
    EXPECT_GT(answers[303u], 0);
    // Each address gets its share of sign-ups and not one more.
    EXPECT_LE(answers[303u], 8 * server::auth::kSignUpAddressRule.max_failures);
}

class FailingStorage : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, and the members below stay empty.
        if (testing_postgres()) GTEST_SKIP() << "the file checks are SQLite's";
        // The sink is set before the server starts so that no line is missed. It takes the lock
        // because the server may log from other threads while the test reads.
        server::log::set_sink([this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
        server = std::make_unique<TestServer>();
        user = server->create_user("holder@example.com");
        client = std::make_unique<SyncClient>(server->port());
        ASSERT_TRUE(client->authenticate(user.token));
        // A first write must succeed, so that a later refusal can only come from what the test
        // does to the file.
        ASSERT_EQ(write().at("ok"), true);
        file = *server::storage::sqlite_path_from_url(server->database_url());
    }
    // The sink holds a pointer to this fixture, so it has to be removed before the fixture is
    // destroyed.
    void TearDown() override { server::log::reset_sink(); }

    // Returns the whole answer without checking it, since the tests expect success at some points
    // and refusal at others.
    Json write() { return client->mutation("tasks.create", {{"title", "a task"}}); }
    std::string health() { return HttpBrowser(server->port()).get("/healthz").body; }
    unsigned health_status() { return HttpBrowser(server->port()).get("/healthz").status; }
    int lines_with(const std::string& text) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // Writes fail with the reason and its code, the health check says it, and the log says it once.
    void expect_refused(const std::string& reason, const std::string& fault) {
        // Three attempts show that the refusal lasts and doesn't give way on a retry. They also
        // give the log a chance to repeat itself, which the last check rules out.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto refused = write();
            EXPECT_EQ(refused.at("ok"), false) << refused;
            EXPECT_NE(refused.dump().find(reason), std::string::npos) << refused;
            const auto& error = refused.at("error");
            EXPECT_EQ(error.value("code", ""), "storage_unavailable") << refused;
            // The fault is a fixed word for programs, while the reason is the sentence people
            // read.
            EXPECT_EQ(error.at("details").value("fault", ""), fault) << refused;
        }
        EXPECT_EQ(health_status(), 503u);
        EXPECT_NE(health().find(reason), std::string::npos) << health();
        // Three refused writes and two health checks have gone by, yet the reason may stand in the
        // log only once.
        EXPECT_EQ(lines_with(reason), 1);
    }

    // Members are destroyed in reverse order: the client goes first, then the server, and the
    // lines and their mutex last.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<TestServer> server;
    TestUser user;
    std::unique_ptr<SyncClient> client;
    std::filesystem::path file;
};

TEST_F(FailingStorage, ADeletedDatabaseFileRefusesWritesInsteadOfLosingThem) {
    // On POSIX systems a removed file lives on for whoever has it open, so writes could appear to
    // succeed and vanish when the handle is closed.
    std::filesystem::remove(file);
    expect_refused("was deleted", "deleted");
}

TEST_F(FailingStorage, AReplacedDatabaseFileRefusesWritesInsteadOfWritingToTheOldOne) {
    const auto other = file.string() + ".other";
    std::filesystem::copy_file(file, other);
    // Renaming over the old file swaps it in one step, so the path is never missing and the fault
    // is reported as a replacement, not a deletion. The new file has the same content, so only its
    // identity gives it away.
    std::filesystem::rename(other, file);
    expect_refused("was replaced", "replaced");
}

TEST_F(FailingStorage, AReadOnlyDatabaseFileRefusesWritesUntilItCanBeWrittenAgain) {
    const auto mode = std::filesystem::status(file).permissions();
    // A file that is already open stays writable on POSIX systems after its mode changes, so the
    // refusal can't be left to the open handle alone.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    expect_refused("is read-only", "readOnly");
    std::filesystem::permissions(file, mode);
    // The same server and connection recover without a restart once the old mode is back, and the
    // health check returns to 200 with them.
    EXPECT_EQ(write().at("ok"), true);
    EXPECT_EQ(health_status(), 200u);
}

}  // namespace
}  // namespace moradune::testing
