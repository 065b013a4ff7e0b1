#pragma once
// The real backend service on a free loopback port with a temporary database, and a blocking
// WebSocket client that speaks the sync protocol (docs/protocol.md). For tests only.

#include "functions/registry.hpp"
#include "http/server.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moradune::testing {

using Json = nlohmann::json;
using RegisterFunctions = std::function<void(server::functions::Registry&)>;
using ConfigureOptions = std::function<void(server::Options&)>;

struct TestUser {
    std::string id;
    std::string email;
    std::string token;  // a backend token the sync service accepts
};

class TestServer {
public:
    // `functions` registers test functions beside the catalogue's own; `configure` changes the
    // options the service starts with.
    explicit TestServer(RegisterFunctions functions = {}, ConfigureOptions configure = {});
    // Another instance serving the same data as `first` (PostgreSQL only).
    static std::unique_ptr<TestServer> another_instance(const TestServer& first);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return server_->port(); }
    server::Server& server() { return *server_; }
    const std::string& database_url() const { return url_; }

    // A new user with a backend token, made through the authentication service's store.
    TestUser create_user(const std::string& email);
    // Stops the service and starts it again on the same data (a new port).
    void restart();

private:
    TestServer(std::string url, RegisterFunctions functions, ConfigureOptions configure);
    void start();

    TempDir dir_;
    std::unique_ptr<TestDatabase> database_;  // none for a second instance
    std::string url_;
    RegisterFunctions functions_;
    ConfigureOptions configure_;
    std::unique_ptr<server::Server> server_;
};

// Applies a `diff` query update, in place, to the record list it was made for.
void apply_diff(Json& list, const Json& diff);

class SyncClient {
public:
    static constexpr auto kTimeout = std::chrono::seconds(5);

    // Opens /api/sync; with `connect`, also sends `connect` (with `client_id`, when given) and
    // waits for `connected`.
    explicit SyncClient(std::uint16_t port, const std::string& time_zone = "UTC", bool connect = true,
                        const std::optional<std::string>& client_id = std::nullopt);
    ~SyncClient();

    void send(const Json& message);
    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);

    // The next message (throws std::runtime_error after kTimeout). Transitions are applied
    // to the held query results on the way.
    Json next();
    // The next message of `type`, applying (and keeping in `seen`) the ones before it.
    Json next_of_type(const std::string& type);
    // Every message that arrives until none has for `quiet`.
    std::vector<Json> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

    // Sends `authenticate` and answers the `auth` answer's `authenticated`.
    bool authenticate(const std::optional<std::string>& token);
    // Subscribes and answers the query's first update.
    Json subscribe(std::int64_t query_id, const std::string& function, const Json& args = Json::object());
    void unsubscribe(std::int64_t query_id);
    // Sends a mutation or action and answers its result message.
    Json mutation(const std::string& function, const Json& args = Json::object());
    Json action(const std::string& function, const Json& args = Json::object());
    // Sends a call ("mutation" or "action") without waiting; answers its request id.
    std::int64_t send_call(const std::string& type, const std::string& function, const Json& args = Json::object());
    // Waits for the result message (`mutationResult`, `actionResult`) of a request.
    Json wait_result(const std::string& type, std::int64_t request_id);

    // What the transitions so far say: the query's result (null when it has none), its
    // error, and the last version.
    Json result(std::int64_t query_id) const;
    std::optional<Json> query_error(std::int64_t query_id) const;
    std::int64_t version() const { return version_; }
    // When the message next() last answered came off the socket (before it was parsed and applied).
    std::chrono::steady_clock::time_point arrived_at() const { return arrived_at_; }
    // Messages passed over by next_of_type and drain, oldest first.
    std::vector<Json> seen;

private:
    struct Inbox;
    void write(const std::string& bytes, bool text);
    std::optional<Json> receive(std::chrono::milliseconds timeout);
    void apply(const Json& message);

    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    std::unique_ptr<Inbox> inbox_;
    std::int64_t next_request_ = 1;
    std::int64_t version_ = 0;
    std::chrono::steady_clock::time_point arrived_at_{};
    std::map<std::int64_t, Json> results_;
    std::map<std::int64_t, Json> errors_;
};

}  // namespace moradune::testing
