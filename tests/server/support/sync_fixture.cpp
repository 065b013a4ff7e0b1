/*
 * Starts a backend in the test process and drives it over a real WebSocket. TestServer owns the
 * data and the running service, while SyncClient turns asynchronous socket operations into
 * blocking calls by running its own io_context only inside write() and receive(). Incoming
 * messages pass through receive(), which applies transitions to the held results before the caller
 * sees them. A client has no thread of its own, so nothing arrives while the test is outside these
 * calls.
 */
#include "sync_fixture.hpp"

#include "auth/backend_token.hpp"
#include "auth/store.hpp"
#include "sync/database_access.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <stdexcept>

namespace moradune::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;

}  // namespace

// The initialisers rely on the member order in the header: the directory exists before the
// database file is placed in it, and the database before its URL is copied.
TestServer::TestServer(RegisterFunctions functions, ConfigureOptions configure)
    : database_(std::make_unique<TestDatabase>(dir_ / "data/moradune.db")),
      url_(database_->url()),
      functions_(std::move(functions)),
      configure_(std::move(configure)) {
    start();
}

// Leaves database_ empty, so this instance never drops the data it shares. The instance that owns
// the database has to outlive it.
TestServer::TestServer(std::string url, RegisterFunctions functions, ConfigureOptions configure)
    : url_(std::move(url)), functions_(std::move(functions)), configure_(std::move(configure)) {
    start();
}

std::unique_ptr<TestServer> TestServer::another_instance(const TestServer& first) {
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<TestServer>(new TestServer(first.url_, first.functions_, first.configure_));
}

// Members go in reverse order: the service first, then its database, then the directory holding
// the files.
TestServer::~TestServer() = default;

void TestServer::start() {
    server::Options options;
    options.listenHost = "127.0.0.1";
    options.listenPort = 0;
    options.databaseUrl = url_;
    options.logLevel = server::LogLevel::error;
    // Runs after the defaults are set, so a test can override any of them, the database URL
    // included.
    if (configure_) configure_(options);
    server::ServerExtensions extensions;
    extensions.functions = functions_;
    server_ = std::make_unique<server::Server>(options, std::move(extensions));
    server_->start();
}

void TestServer::restart() {
    // The old service is destroyed before the new one opens the same data. References from
    // server() and the old port are invalid afterwards.
    server_.reset();
    start();
}

TestUser TestServer::create_user(const std::string& email) {
    // Made as the authentication service makes them, with a token it signed.
    return server_->data().leased([&](server::storage::Database& db) {
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // The token names both the user and a stored session, so both rows are created before it
        // is issued. One timestamp in milliseconds serves all the steps.
        const std::string id = server::auth::create_user(db, {{}, email, {}, {}}, now);
        const auto session = server::auth::create_session(db, id, now);
        const auto key = server::auth::load_or_create_signing_key(db);
        return TestUser{
            id, email,
            server::auth::issue_backend_token(key, {id, server::auth::session_id_of(session.token)}, now).token};
    });
}

// Removes, then replaces, then inserts; the indexes of added records count positions in the list
// as it stands at each insertion. With [a, b, c], removing b and adding x at 0 and y at 2 gives
// [a, c], [x, a, c] and finally [x, a, y, c]. Another order would put records in the wrong places.
void apply_diff(Json& list, const Json& diff) {
    std::set<std::string> removed;
    for (const auto& id : diff.at("removed")) removed.insert(id.get<std::string>());
    std::map<std::string, const Json*> changed;
    // Holds pointers into the diff rather than copies, which is sound because the diff stays
    // unchanged throughout.
    for (const auto& record : diff.at("changed")) changed[record.at("_id").get<std::string>()] = &record;
    auto& items = list.get_ref<Json::array_t&>();
    const auto id_of = [](const Json& record) -> const std::string& {
        return record.at("_id").get_ref<const std::string&>();
    };
    if (!removed.empty()) std::erase_if(items, [&](const Json& record) { return removed.count(id_of(record)) != 0; });
    if (!changed.empty()) {
        for (auto& record : items)
            if (const auto replaced = changed.find(id_of(record)); replaced != changed.end())
                record = *replaced->second;
    }
    for (const auto& entry : diff.at("added")) {
        const auto index = entry.at("index").get<std::size_t>();
        // An index equal to the size is valid and appends.
        if (index > items.size()) throw std::runtime_error("diff inserts past the end of the list");
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), entry.at("value"));
    }
}

// State of the one outstanding read. It outlives a single receive() call, since a read that timed
// out stays pending and may complete during a later receive() or write().
struct SyncClient::Inbox {
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> messages;
    bool reading = false;
    beast::error_code error;
};

SyncClient::SyncClient(std::uint16_t port, const std::string& time_zone, bool connect,
                       const std::optional<std::string>& client_id)
    : ws_(ioc_), inbox_(std::make_unique<Inbox>()) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().set_option(net::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/api/sync");
    // Stopping here lets a test send its own first message, or a malformed one.
    if (!connect) return;
    Json hello{{"type", "connect"}, {"clientVersion", "test"}, {"timeZone", time_zone}};
    if (client_id) hello["clientId"] = *client_id;
    send(hello);
    const Json answer = next();
    if (answer.value("type", "") != "connected") throw std::runtime_error("expected connected, got " + answer.dump());
}

SyncClient::~SyncClient() {
    // Closes the TCP socket without a WebSocket closing handshake, and ignores errors because a
    // destructor must not throw.
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
}

// Blocks until the frame is sent, so the asynchronous operation can borrow the caller's bytes and
// these locals. Running the context may also complete a pending read, whose message then waits in
// the inbox.
void SyncClient::write(const std::string& bytes, bool text) {
    ws_.text(text);
    bool done = false;
    beast::error_code error;
    ws_.async_write(net::buffer(bytes), [&](beast::error_code e, std::size_t) {
        error = e;
        done = true;
    });
    // A context that ran out of work stays stopped, and would return 0 at once without this.
    ioc_.restart();
    // The limit applies to each wait for a handler, not to the whole write.
    while (!done && ioc_.run_one_for(kTimeout) != 0) {
    }
    if (!done || error) throw std::runtime_error("cannot send to the server: " + error.message());
}

void SyncClient::send(const Json& message) { write(message.dump(), true); }
void SyncClient::send_text(const std::string& text) { write(text, true); }
void SyncClient::send_binary(const std::string& bytes) { write(bytes, false); }

std::optional<Json> SyncClient::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ioc_.restart();
    // Messages already queued are handed out before a broken connection is reported, because the
    // error is checked only when the queue is empty.
    while (inbox_->messages.empty()) {
        if (inbox_->error) throw std::runtime_error("the connection broke: " + inbox_->error.message());
        // A WebSocket stream allows one read at a time, so a read left over from an earlier
        // timeout is reused instead of starting a second.
        if (!inbox_->reading) {
            inbox_->reading = true;
            ws_.async_read(buffer_, [inbox = inbox_.get(), this](beast::error_code error, std::size_t) {
                inbox->reading = false;
                if (error) {
                    inbox->error = error;
                    return;
                }
                inbox->messages.emplace_back(beast::buffers_to_string(buffer_.data()),
                                             std::chrono::steady_clock::now());
                // Empties the buffer, or the next message would be appended to this one.
                buffer_.consume(buffer_.size());
            });
        }
        const auto now = std::chrono::steady_clock::now();
        // The read stays pending on a timeout, so a late message is kept for the next call.
        if (now >= deadline) return std::nullopt;
        ioc_.run_one_for(deadline - now);
    }
    Json message = Json::parse(inbox_->messages.front().first);
    arrived_at_ = inbox_->messages.front().second;
    inbox_->messages.pop_front();
    apply(message);
    return message;
}

Json SyncClient::next() {
    auto message = receive(kTimeout);
    if (!message) throw std::runtime_error("no message from the server within the time limit");
    return *message;
}

Json SyncClient::next_of_type(const std::string& type) {
    for (;;) {
        Json message = next();
        if (message.value("type", "") == type) return message;
        // Already applied by receive(); it is kept only so that the test can inspect it.
        seen.push_back(std::move(message));
    }
}

std::vector<Json> SyncClient::drain(std::chrono::milliseconds quiet) {
    std::vector<Json> messages;
    // The quiet period starts afresh after each message, so a server that keeps sending prolongs
    // the call.
    while (auto message = receive(quiet)) {
        seen.push_back(*message);
        messages.push_back(std::move(*message));
    }
    return messages;
}

// Keeps each query id in at most one of results_ and errors_: a value clears the error, and an
// error drops the result. A diff needs a held result, so at() throws when there is none, for
// example straight after an error.
void SyncClient::apply(const Json& message) {
    if (message.value("type", "") != "transition") return;
    version_ = message.at("version").get<std::int64_t>();
    for (const auto& update : message.at("queries")) {
        const auto id = update.at("queryId").get<std::int64_t>();
        if (update.contains("value")) {
            results_[id] = update["value"];
            errors_.erase(id);
        } else if (update.contains("diff")) {
            apply_diff(results_.at(id), update["diff"]);
        } else {
            results_.erase(id);
            errors_[id] = update.at("error");
        }
    }
}

bool SyncClient::authenticate(const std::optional<std::string>& token) {
    Json message{{"type", "authenticate"}};
    if (token) message["token"] = *token;
    send(message);
    return next_of_type("auth").at("authenticated").get<bool>();
}

Json SyncClient::subscribe(std::int64_t query_id, const std::string& function, const Json& args) {
    send({{"type", "subscribe"}, {"queryId", query_id}, {"function", function}, {"args", args}});
    // A transition may concern other queries only. Those are applied and passed over here without
    // being added to seen.
    for (;;) {
        Json message = next_of_type("transition");
        for (const auto& update : message.at("queries"))
            if (update.at("queryId") == query_id) return update;
    }
}

void SyncClient::unsubscribe(std::int64_t query_id) { send({{"type", "unsubscribe"}, {"queryId", query_id}}); }

std::int64_t SyncClient::send_call(const std::string& type, const std::string& function, const Json& args) {
    // Mutations and actions share one sequence starting at 1, so an id is unique within this
    // client.
    const std::int64_t id = next_request_++;
    send({{"type", type}, {"requestId", id}, {"function", function}, {"args", args}});
    return id;
}

// Results for other requests move to seen and are not looked up there again. If calls 1 and 2 are
// pending and 1 answers first, waiting for 2 puts the answer to 1 in seen, and a later wait for 1
// would time out. Wait in the order of arrival, or search seen.
Json SyncClient::wait_result(const std::string& type, std::int64_t request_id) {
    for (;;) {
        Json message = next_of_type(type);
        if (message.at("requestId") == request_id) return message;
        seen.push_back(std::move(message));
    }
}

Json SyncClient::mutation(const std::string& function, const Json& args) {
    return wait_result("mutationResult", send_call("mutation", function, args));
}

Json SyncClient::action(const std::string& function, const Json& args) {
    return wait_result("actionResult", send_call("action", function, args));
}

Json SyncClient::result(std::int64_t query_id) const {
    // Null covers an unknown query, a failed one and a result that is itself null; query_error()
    // tells a failure apart.
    const auto it = results_.find(query_id);
    return it == results_.end() ? Json() : it->second;
}

std::optional<Json> SyncClient::query_error(std::int64_t query_id) const {
    const auto it = errors_.find(query_id);
    return it == errors_.end() ? std::nullopt : std::optional<Json>(it->second);
}

}  // namespace moradune::testing
