/*
 * Runs a real Server against a temporary web root and database, and checks what comes back over
 * loopback TCP. The HttpServer fixture lays out the files and starts the server before each test
 * body. From there a test talks through Client, either with a well-formed request that Beast
 * builds and parses, or with raw bytes when the exact spelling or a broken message matters. The
 * port the server reports is shared by both ways and also fills the Host header of the well-formed
 * requests. The last tests start further servers that compete for the same port or the same
 * database.
 */
#include "http/server.hpp"
#include "storage/storage_error.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <fstream>
#include <random>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using namespace moradune::server;

// A blocking loopback client that gives up after a few seconds instead of hanging the test.
class Client {
public:
    // Connects before the timeout is set, so the five seconds bound the recv calls of read_some
    // and read_all and not the connect.
    explicit Client(std::uint16_t port) : socket_(ioc_) {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
        const timeval timeout{5, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void send_raw(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }

    // What the server has sent so far, at least one byte (plain recv, which honours the
    // receive timeout).
    std::string read_some() {
        // recv gives 0 when the peer has closed and -1 on an error or timeout. Both come back as
        // an empty string, which then fails the caller's starts_with check.
        std::array<char, 4096> chunk{};
        const auto n = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
        return n <= 0 ? std::string() : std::string(chunk.data(), static_cast<std::size_t>(n));
    }

    // Everything the server sends until it closes the connection (plain recv, which
    // honours the receive timeout).
    std::string read_all() {
        // Close, timeout and error all end the loop, and whatever arrived before is returned. If
        // the server keeps the connection open, the text comes back only after five quiet seconds,
        // which is why well-formed raw requests ask for Connection: close.
        std::string out;
        std::array<char, 4096> chunk{};
        for (;;) {
            const auto n = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
            if (n <= 0) return out;
            out.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }

    // Sends one request and reads exactly one response, so it can be called again on the same
    // Client when keepAlive was true. hostPort only goes into the Host header; the connection
    // itself was made by the constructor.
    bhttp::response<bhttp::string_body> request(bhttp::verb method, std::string_view target, std::uint16_t hostPort,
                                                bool keepAlive = false) {
        // 11 is Beast's notation for HTTP/1.1, where a connection stays open unless told
        // otherwise. The keep_alive call below therefore adds Connection: close when its argument
        // is false.
        bhttp::request<bhttp::empty_body> request{method, target, 11};
        request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(hostPort));
        request.keep_alive(keepAlive);
        bhttp::write(socket_, request);
        bhttp::response_parser<bhttp::string_body> parser;
        // A response to HEAD may announce a Content-Length without sending a body. Without skip
        // the parser would wait for bytes that never come.
        parser.skip(method == bhttp::verb::head);
        bhttp::read(socket_, buffer_, parser);
        return parser.release();
    }

private:
    // Declared before socket_ because the socket is built from it and must be destroyed first.
    net::io_context ioc_;
    tcp::socket socket_;
    // A member and not a local of request(), since a read may take in more bytes than one response
    // holds. Those have to be there for the next request on the connection.
    beast::flat_buffer buffer_;
};

// Gives each test its own directory, database and running server, so a test may stop the server or
// add databases without affecting the others.
class HttpServer : public testing::Test {
protected:
    void SetUp() override {
        // The directories come first because an ofstream doesn't create missing parents.
        std::filesystem::create_directories(dir / "www/assets");
        write(dir / "www/index.html", "<!doctype html><title>Moradune</title>");
        for (const auto* name : {"app.js", "app.js.map", "style.css", "mark.svg", "tile.png", "emoji.json",
                                 "font.woff2", "done.wav", "done.mp3", "favicon.ico", "blob.bin"}) {
            // Each asset holds its own name as content, so the body of a response tells which file
            // was really served.
            write(dir / "www/assets" / name, name);
        }
        // The secret lies beside the web root, not in it. The symlink on the next line gives it a
        // name inside the root, so a check of the path's text alone would not be enough to keep it
        // back.
        write(dir / "secret.txt", "TOP-SECRET");
        std::filesystem::create_symlink(dir / "secret.txt", dir / "www/leak.txt");
        server = std::make_unique<Server>(options_for(database.url()));
        port = server->start();
    }

    // Port 0 asks the system for a free port, so parallel runs don't collide. Tests that want a
    // clash pass a port in use.
    Options options_for(const std::string& database_url, std::uint16_t listenPort = 0) {
        Options options;
        options.listenPort = listenPort;
        options.databaseUrl = database_url;
        options.webRoot = dir / "www";
        options.logLevel = LogLevel::error;
        return options;
    }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the server can be asked for it.
    static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

    // Opens a new connection per call, so a response can't depend on an earlier request's
    // connection.
    bhttp::response<bhttp::string_body> get(std::string_view target, bhttp::verb method = bhttp::verb::get) {
        return Client(port).request(method, target, port);
    }

    // The bytes go out exactly as written, without Beast checking or normalising them, and the
    // reply comes back with status line and headers as plain text.
    std::string raw(std::string_view bytes) {
        Client client(port);
        client.send_raw(bytes);
        return client.read_all();
    }

    // The order of these members matters: database takes its path from dir, and destruction runs
    // backwards, so the server goes first, then the database, then the directory under both.
    TempDir dir;
    moradune::testing::TestDatabase database{dir / "data/moradune.db"};
    std::unique_ptr<Server> server;
    std::uint16_t port = 0;
};

TEST_F(HttpServer, HealthCheckAnswersOk) {
    const auto response = get("/healthz");
    EXPECT_EQ(response.result(), bhttp::status::ok);
    EXPECT_EQ(response.body(), "ok");
    // The server was configured with port 0, so this shows that url() names the port really bound.
    EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(HttpServer, HeadGivesTheHeadersWithoutBody) {
    const auto health = get("/healthz", bhttp::verb::head);
    EXPECT_EQ(health.result(), bhttp::status::ok);
    // The length of "ok", the body that GET would have sent.
    EXPECT_EQ(health[bhttp::field::content_length], "2");
    // Read as raw text because request() skips the body for HEAD and would not notice one. The
    // reply must end with the blank line after the headers, while Content-Length still says 6, the
    // length of "app.js".
    const auto script = raw("HEAD /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(script.starts_with("HTTP/1.1 200 OK\r\n")) << script;
    EXPECT_NE(script.find("Content-Length: 6\r\n"), std::string::npos) << script;
    EXPECT_TRUE(script.ends_with("\r\n\r\n")) << script;
}

TEST_F(HttpServer, RootServesTheIndexDocument) {
    const auto response = get("/");
    EXPECT_EQ(response.result(), bhttp::status::ok);
    EXPECT_EQ(response[bhttp::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(response.body(), "<!doctype html><title>Moradune</title>");
}

TEST_F(HttpServer, StaticFilesCarryTheirMimeType) {
    const std::vector<std::pair<std::string, std::string>> expected{{"app.js", "text/javascript; charset=utf-8"},
                                                                    {"app.js.map", "application/json"},
                                                                    {"style.css", "text/css; charset=utf-8"},
                                                                    {"mark.svg", "image/svg+xml"},
                                                                    {"tile.png", "image/png"},
                                                                    {"emoji.json", "application/json"},
                                                                    {"font.woff2", "font/woff2"},
                                                                    {"done.wav", "audio/wav"},
                                                                    {"done.mp3", "audio/mpeg"},
                                                                    {"favicon.ico", "image/x-icon"},
                                                                    {"blob.bin", "application/octet-stream"}};
    for (const auto& [name, type] : expected) {
        // The query must be cut off before the file is looked up and its type chosen:
        // "/assets/app.js?v=1" has to give app.js as JavaScript. blob.bin covers the fallback for
        // an ending without a type of its own.
        const auto response = get("/assets/" + name + "?v=1");
        EXPECT_EQ(response.result(), bhttp::status::ok) << name;
        EXPECT_EQ(response[bhttp::field::content_type], type) << name;
        EXPECT_EQ(response.body(), name);
    }
    EXPECT_EQ(get("/assets/missing.js").result(), bhttp::status::not_found);
}

TEST_F(HttpServer, ConfigScriptUsesTheRequestsOrigin) {
    const auto response = get("/config.js");
    ASSERT_EQ(response.result(), bhttp::status::ok);
    EXPECT_EQ(response[bhttp::field::content_type], "text/javascript; charset=utf-8");
    const std::string& body = response.body();
    const std::string prefix = "window.__MORADUNE_CONFIG__ = ";
    // Both ends are asserted before the cut below, which takes off the prefix and the two
    // characters ";\n" and leaves pure JSON to parse.
    ASSERT_TRUE(body.starts_with(prefix)) << body;
    ASSERT_TRUE(body.ends_with(";\n")) << body;
    const auto config = nlohmann::json::parse(body.substr(prefix.size(), body.size() - prefix.size() - 2));
    const auto origin = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(config["backendUrl"], origin);
    EXPECT_EQ(config["authUrl"], origin);
    EXPECT_TRUE(config["environment"] == "production" || config["environment"] == "development");
}

TEST_F(HttpServer, ConfigScriptRefusesAHostThatIsNoPlainHost) {
    // None of these is a host with an optional numeric port: a quote, a space, a port of letters,
    // and nothing at all. The host ends up inside a script, so it has to be refused and not
    // echoed.
    for (const auto* host : {"evil\";alert(1);//", "a b", "x:port", ""}) {
        const auto reply =
            raw("GET /config.js HTTP/1.1\r\nHost: " + std::string(host) + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << host << "\n" << reply;
        EXPECT_EQ(reply.find("alert"), std::string::npos);
    }
}

TEST_F(HttpServer, TraversalAttemptsAreRefused) {
    // Plain and percent-encoded dots and slashes, the symlink, an encoded NUL, a broken escape, an
    // absolute URL and a backslash. They are sent raw so that no client library tidies the path
    // first.
    for (const auto* target :
         {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt",
          "/..%2fsecret.txt", "/%2e%2e%2fsecret.txt", "/leak.txt", "/index.html%00.js", "/%00", "/%zz",
          "http://127.0.0.1/../secret.txt", "/..\\secret.txt"}) {
        const auto reply =
            raw("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // Either status will do, as some targets are malformed and others merely name nothing that
        // may be served. What counts is that the secret's text stays out of the reply.
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 ") || reply.starts_with("HTTP/1.1 400 ")) << target << "\n"
                                                                                              << reply;
        EXPECT_EQ(reply.find("TOP-SECRET"), std::string::npos) << target;
    }
}

TEST_F(HttpServer, OnlyGetAndHeadAreServed) {
    // The path exists for GET, so 405 can only be about the method. The two body bytes match the
    // announced length, which keeps the request itself well formed.
    const auto reply =
        raw("POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 405 ")) << reply;
    EXPECT_NE(reply.find("Allow: GET, HEAD\r\n"), std::string::npos) << reply;
}

TEST_F(HttpServer, SyncUpgradeSwitchesToTheWebSocket) {
    Client client(port);
    client.send_raw(
        "GET /api/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // After the 101 the connection stays open for WebSocket frames, so read_all would sit out its
    // timeout here.
    const auto reply = client.read_some();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 101 ")) << reply;
}

TEST_F(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
    Client client(port);
    EXPECT_EQ(client.request(bhttp::verb::get, "/healthz", port, true).body(), "ok");
    EXPECT_EQ(client.request(bhttp::verb::get, "/assets/app.js", port, true).body(), "app.js");
    // The last request gives up keep-alive; the two before it must leave the connection usable.
    EXPECT_EQ(client.request(bhttp::verb::get, "/healthz", port, false).body(), "ok");
}

TEST_F(HttpServer, MalformedAndOversizedRequestsGetBadRequestAndTheServerLivesOn) {
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(3000, '\0');
    for (auto& byte : noise) byte = static_cast<char>(random());
    // Noise, broken syntax, an unknown version, a 64 KiB header, lengths that are too large or
    // negative, and a chunk size that is no hex number. The ten million bytes are announced but
    // never sent, so the answer has to come from the header alone.
    const std::vector<std::string> requests{
        noise,
        "NOT HTTP AT ALL\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nBroken header line\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const auto& request : requests) {
        const auto reply = raw(request);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << request.substr(0, 60) << "\n" << reply;
    }
    // Half a request, then the client goes away.
    { Client(port).send_raw("GET /healthz HTTP/1.1\r\nHo"); }
    // A fresh connection after all of that shows the server is still accepting and answering.
    EXPECT_EQ(get("/healthz").body(), "ok");
}

TEST_F(HttpServer, BusyPortFailsOrMovesOnAsAsked) {
    // A database of its own, so that the port is the only thing the servers compete for. Both
    // attempts below share it, which means the failed start must not keep it occupied.
    const moradune::testing::TestDatabase database_b(dir / "other/moradune.db");
    const auto other = database_b.url();
    Server exact(options_for(other, port));
    EXPECT_THROW(exact.start(PortChoice::exact), ServerError);

    Server next(options_for(other, port));
    const auto moved = next.start(PortChoice::next_free);
    EXPECT_GT(moved, port);
    // The search covers kPortAttempts ports counted from the one asked for. If that is 40000 and
    // busy, the result lies between 40001 and 40000 + kPortAttempts - 1.
    EXPECT_LT(moved, port + kPortAttempts);
    EXPECT_EQ(Client(moved).request(bhttp::verb::get, "/healthz", moved).body(), "ok");
}

TEST_F(HttpServer, TheSameDataIsNeverServedTwice) {
    if (moradune::testing::testing_postgres()) GTEST_SKIP() << "instances share a PostgreSQL database by design";
    // Listens on port 0, so a failed start can't be blamed on the port.
    Server second(options_for(database.url()));
    EXPECT_THROW(second.start(), moradune::server::storage::StorageError);
    EXPECT_EQ(get("/healthz").body(), "ok");

    server->stop();
    EXPECT_EQ(server->port(), 0);
    // The same object whose start failed above is started again: a failed start has to leave the
    // Server reusable, and stop() must have released the data.
    EXPECT_NO_THROW(second.start());
}

TEST_F(HttpServer, MissingWebRootIsAClearError) {
    // With a database nobody else uses, the missing directory is the one thing left to stop the
    // start.
    const moradune::testing::TestDatabase third(dir / "third/moradune.db");
    auto options = options_for(third.url());
    options.webRoot = dir / "no-such-dir";
    Server other(options);
    try {
        other.start();
        // FAIL() returns from the test and throws nothing, so the catch below can't swallow it.
        FAIL() << "started without its web root";
    } catch (const ServerError& error) {
        EXPECT_NE(std::string(error.what()).find("is not a directory"), std::string::npos) << error.what();
    }
}

}  // namespace
