/*
 * Keeps one websocket connection at a time and rebuilds on each new one everything the server has
 * to know. Dialling ends in `opened`, which queues the greeting, the subscriptions and the waiting
 * mutations and starts reading; `handle` then turns each message into query results, versions and
 * settled requests. An error on the current connection goes to `lost`, which drops it and
 * schedules another dial. Handlers share ownership of their link and compare it with the current
 * one, so leftovers of a dropped connection do nothing. They also hold a bare `this`, so the loop
 * must not run them after the client is destroyed.
 */
#include "reliable_client.hpp"

#include "sync_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <random>
#include <thread>

namespace moradune::testing::reliability {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

constexpr int kProtocolVersion = 1;

}  // namespace

// The state of one connection. Pending handlers share its ownership, so the stream and its buffers
// live until the last operation on them has completed.
struct ReliableClient::Link {
    explicit Link(net::io_context& ioc) : ws(ioc) {}
    beast::websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;  // the front one is being written
    bool writing = false;

    // Closes the socket without a websocket closing handshake; pending operations then complete
    // with an error.
    void close() {
        beast::error_code ignored;
        ws.next_layer().close(ignored);
    }
};

ReliableClient::ReliableClient(net::io_context& ioc, const Dial& dial, std::string client_id,
                               std::function<std::string()> token)
    : ioc_(ioc), dial_(dial), client_id_(std::move(client_id)), token_(std::move(token)), retry_(ioc) {}

ReliableClient::~ReliableClient() { shut_down(); }

void ReliableClient::keep_subscribed(std::int64_t query_id, std::string function, Json args) {
    // Stores copies, because both values are moved into the message below. Without a link this
    // entry is enough, as `opened` subscribes from the map.
    queries_[query_id] = Query{function, args, nullptr, false};
    if (link_)
        write(link_, Json{{"type", "subscribe"},
                          {"queryId", query_id},
                          {"function", std::move(function)},
                          {"args", std::move(args)}}
                         .dump());
}

std::int64_t ReliableClient::mutate(std::string function, Json args) {
    const std::int64_t id = next_request_++;
    // Recorded before sending, since both `send_mutation` and the repeats in `opened` read it from
    // here, under the same id.
    unanswered_[id] = {std::move(function), std::move(args)};
    if (link_) send_mutation(id);
    return id;
}

void ReliableClient::send_mutation(std::int64_t request_id) {
    const auto& [function, args] = unanswered_.at(request_id);
    write(link_, Json{{"type", "mutation"}, {"requestId", request_id}, {"function", function}, {"args", args}}.dump());
}

void ReliableClient::start() {
    stopped_ = false;
    dial();
}

void ReliableClient::shut_down() {
    // A retry whose timer has already fired cannot be cancelled any more; its call to `dial`
    // returns on this flag.
    stopped_ = true;
    retry_.cancel();
    // Moving the pointer out leaves the member null, so handlers aborted by the close no longer
    // match it and do not dial again.
    if (auto link = std::move(link_)) link->close();
    if (auto link = std::move(dialing_)) link->close();
    authenticated_ = false;
}

bool ReliableClient::ready() const {
    if (!link_ || !authenticated_) return false;
    for (const auto& [id, query] : queries_)
        if (!query.answered) return false;
    return true;
}

std::vector<std::int64_t> ReliableClient::unanswered_ids() const {
    std::vector<std::int64_t> ids;
    for (const auto& [id, call] : unanswered_) ids.push_back(id);
    return ids;
}

// A message leaves the outbox only when its write has completed, so an empty outbox also means
// that no write is under way.
bool ReliableClient::flushed() const { return link_ && link_->outbox.empty(); }

// Throws std::out_of_range for an id that was never subscribed.
const Json& ReliableClient::result(std::int64_t query_id) const { return queries_.at(query_id).held; }

void ReliableClient::dial_later() {
    if (stopped_) return;
    // Spread out, as many clients coming back at once would be.
    static thread_local std::minstd_rand spread(std::random_device{}());
    // Waits 20 to 99 ms: a draw of 165 gives 165 % 80 = 5, so 25 ms. Setting the expiry cancels a
    // wait still pending, so retries do not pile up.
    retry_.expires_after(std::chrono::milliseconds(20 + static_cast<int>(spread() % 80)));
    retry_.async_wait([this](beast::error_code error) {
        if (!error) dial();
    });
}

// Allows one connection or attempt at a time. While the dial is closed it polls through
// `dial_later`, so a client notices by itself when the dial opens.
void ReliableClient::dial() {
    if (stopped_ || link_ || dialing_) return;
    if (!dial_.open) return dial_later();
    auto link = std::make_shared<Link>(ioc_);
    dialing_ = link;
    // Copied, because the dial's port may change before the handshake uses it.
    const tcp::endpoint at{net::ip::make_address("127.0.0.1"), dial_.port};
    // `dialing_` has to be cleared here, or the retry would return at the first check in `dial`.
    const auto failed = [this, link] {
        link->close();
        dialing_.reset();
        dial_later();
    };
    link->ws.next_layer().async_connect(at, [this, link, at, failed](beast::error_code error) {
        if (link != dialing_) return;
        if (error) return failed();
        link->ws.next_layer().set_option(tcp::no_delay(true));
        link->ws.async_handshake("127.0.0.1:" + std::to_string(at.port()), "/api/sync",
                                 [this, link, failed](beast::error_code error) {
                                     if (link != dialing_) return;
                                     if (error) return failed();
                                     dialing_.reset();
                                     opened(link);
                                 });
    });
}

// `link_` is set first because `send_mutation` writes to it. The messages queue in the order given
// here without waiting for replies, the mutations by rising id, as the map keeps them.
void ReliableClient::opened(const std::shared_ptr<Link>& link) {
    link_ = link;
    authenticated_ = false;
    version_ = 0;
    write(link,
          Json{{"type", "connect"}, {"clientVersion", "reliability"}, {"timeZone", "UTC"}, {"clientId", client_id_}}
              .dump());
    write(link, Json{{"type", "authenticate"}, {"token", token_()}}.dump());
    // The held results are cleared below, so whatever was kept under the old count must be read
    // again.
    ++transitions_;
    for (auto& [id, query] : queries_) {
        query.held = nullptr;
        query.answered = false;
        write(link,
              Json{{"type", "subscribe"}, {"queryId", id}, {"function", query.function}, {"args", query.args}}.dump());
    }
    for (const auto& [id, call] : unanswered_) send_mutation(id);
    read(link);
}

void ReliableClient::read(const std::shared_ptr<Link>& link) {
    link->ws.async_read(link->buffer, [this, link](beast::error_code error, std::size_t) {
        if (link != link_) return;
        if (error) return lost(link);
        const std::string text = beast::buffers_to_string(link->buffer.data());
        // The next read appends to this buffer, so the handled message has to be removed first.
        link->buffer.consume(link->buffer.size());
        Json message;
        try {
            message = Json::parse(text);
        } catch (const Json::exception&) {
            fault("not JSON: " + text.substr(0, 200));
        }
        // After a parse error `message` is still null and is skipped, while reading goes on.
        if (message.is_object()) handle(message);
        if (link == link_) read(link);
    });
}

// A Beast stream takes one write at a time, so a message starts a write only when none is running;
// otherwise the completion handler gets to it.
void ReliableClient::write(const std::shared_ptr<Link>& link, std::string text) {
    link->outbox.push_back(std::move(text));
    if (!link->writing) write_next(link);
}

void ReliableClient::write_next(const std::shared_ptr<Link>& link) {
    link->writing = true;
    link->ws.text(true);
    // The buffer refers to the front string itself, which stays in place while others are appended
    // to the deque and is popped only after its write.
    link->ws.async_write(net::buffer(link->outbox.front()), [this, link](beast::error_code error, std::size_t) {
        link->writing = false;
        if (link != link_) return;
        if (error) return lost(link);
        link->outbox.pop_front();
        if (!link->outbox.empty()) write_next(link);
    });
}

// The read and the write of one link can both fail; the second finds `link_` changed and schedules
// no further dial. Unsent messages go with the link, as `opened` builds them anew.
void ReliableClient::lost(const std::shared_ptr<Link>& link) {
    if (link != link_) return;
    link_.reset();
    link->close();
    authenticated_ = false;
    dial_later();
}

void ReliableClient::fault(const std::string& what) { faults.push_back(client_id_ + ": " + what); }

void ReliableClient::handle(const Json& message) {
    const std::string type = message.value("type", "");
    if (type == "connected") {
        if (message.value("protocolVersion", 0) != kProtocolVersion) fault("unexpected " + message.dump());
    } else if (type == "auth") {
        authenticated_ = message.value("authenticated", false);
        if (!authenticated_) fault("not authenticated: " + message.dump());
    } else if (type == "transition") {
        const auto version = message.at("version").get<std::int64_t>();
        if (version < version_) fault("the version fell on one connection: " + std::to_string(version));
        // After version 41 on an earlier connection, a first transition at 39 passes the check
        // above, where `version_` is 0, but fails here. `last_version_` then stays 41.
        if (version < last_version_)
            fault("the version fell from " + std::to_string(last_version_) + " to " + std::to_string(version) +
                  " across a reconnection: commits were lost");
        version_ = version;
        last_version_ = std::max(last_version_, version);
        ++transitions_;
        for (const auto& update : message.at("queries")) {
            const auto found = queries_.find(update.at("queryId").get<std::int64_t>());
            if (found == queries_.end()) {
                fault("an update for a query it never made: " + update.dump());
                continue;
            }
            Query& query = found->second;
            // A value replaces the result and marks the query answered. A diff only edits a list
            // already received on this connection, since `opened` resets the result to null.
            if (update.contains("value")) {
                query.held = update["value"];
                query.answered = true;
            } else if (update.contains("diff") && query.held.is_array()) {
                try {
                    apply_diff(query.held, update["diff"]);
                } catch (const std::exception& error) {
                    fault(std::string("a diff that does not apply: ") + error.what());
                }
            } else {
                fault("query " + query.function + " failed or sent a diff without a list: " + update.dump());
            }
        }
    } else if (type == "mutationResult") {
        const auto id = message.at("requestId").get<std::int64_t>();
        if (!unanswered_.count(id)) return fault("a result for a request that was not waiting: " + message.dump());
        // The transition has to come before the result: with `version_` at 11, a successful result
        // at 12 is a fault and one at 11 is not. The result is processed either way.
        if (message.value("ok", false) && message.at("version").get<std::int64_t>() > version_)
            fault("a result at version " + message["version"].dump() + " before a transition that far (" +
                  std::to_string(version_) + ")");
        // The first result uses up the mark, so the mutation keeps waiting, is repeated on the
        // next connection and settles with the second result.
        if (to_lose_.erase(id)) {
            lost_results[id] = message;
            return;
        }
        unanswered_.erase(id);
        if (on_result) on_result(id, message);
    } else {
        fault("unexpected " + message.dump().substr(0, 300));
    }
}

// `done` is checked before the loop runs and again after each handler or 10 ms wait, so a
// condition that already holds succeeds whatever the limit.
bool run_until(net::io_context& ioc, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // An io_context that ran out of work stays stopped and runs nothing more until it is
        // restarted.
        if (ioc.stopped()) ioc.restart();
        if (ioc.run_one_for(std::chrono::milliseconds(10)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // nothing to wait for at all
    }
    return true;
}

// Repeats are kept, so a record shown twice differs from one shown once. A result still null gives
// an empty set, and a record without the field counts as an empty string.
std::multiset<std::string> field_values(const Json& list, const std::string& field) {
    std::multiset<std::string> values;
    if (!list.is_array()) return values;
    for (const auto& item : list) values.insert(item.value(field, ""));
    return values;
}

}  // namespace moradune::testing::reliability
