#pragma once
// A sync protocol client that many instances share one thread with (asio, no thread per
// client), and that behaves across reconnections as the documents' client does: it dials
// again while the dial is open, sends `connect` with the same client id, authenticates with
// a fresh token, subscribes again, and sends its unanswered mutations again unchanged.
// It notes every broken promise of the protocol it sees in `faults`.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moradune::testing::reliability {

using Json = nlohmann::json;

// Where the clients dial. Closed while the daemon is down: they wait instead of dialling.
struct Dial {
    std::uint16_t port = 0;
    bool open = false;
};

class ReliableClient {
public:
    using ResultHandler = std::function<void(std::int64_t request_id, const Json& result)>;

    ReliableClient(boost::asio::io_context& ioc, const Dial& dial, std::string client_id,
                   std::function<std::string()> token);
    ~ReliableClient();
    ReliableClient(const ReliableClient&) = delete;
    ReliableClient& operator=(const ReliableClient&) = delete;

    // A live query kept on every connection.
    void keep_subscribed(std::int64_t query_id, std::string function, Json args = Json::object());
    // Sends the mutation now, or once connected; it is sent again on every new connection
    // until its result arrives. Request ids rise for the client's whole life.
    std::int64_t mutate(std::string function, Json args);
    // The next result for this request is taken as lost on the way (the daemon went before
    // it arrived): kept in `lost_results`, the mutation stays unanswered.
    void lose_result(std::int64_t request_id) { to_lose_.insert(request_id); }

    void start();
    // Closes the connection and dials no more; the loop then runs out of this client's work.
    void shut_down();

    bool connected() const { return link_ != nullptr; }
    // Connected, authenticated, and every kept query answered on this connection.
    bool ready() const;
    std::size_t unanswered() const { return unanswered_.size(); }
    std::vector<std::int64_t> unanswered_ids() const;
    // Connected with nothing left to write: what it sent is in the socket.
    bool flushed() const;
    // The query's result as the transitions of this connection built it (null before one).
    const Json& result(std::int64_t query_id) const;
    // Rises with every transition, so that what is read from the results can be kept until then.
    std::uint64_t transitions() const { return transitions_; }
    const std::string& client_id() const { return client_id_; }

    ResultHandler on_result;
    std::map<std::int64_t, Json> lost_results;
    std::vector<std::string> faults;

private:
    struct Link;
    struct Query {
        std::string function;
        Json args;
        Json held;
        bool answered = false;  // on this connection
    };

    void dial();
    void dial_later();
    void opened(const std::shared_ptr<Link>& link);
    void read(const std::shared_ptr<Link>& link);
    void write(const std::shared_ptr<Link>& link, std::string text);
    void write_next(const std::shared_ptr<Link>& link);
    void lost(const std::shared_ptr<Link>& link);
    void handle(const Json& message);
    void fault(const std::string& what);
    void send_mutation(std::int64_t request_id);

    boost::asio::io_context& ioc_;
    const Dial& dial_;
    std::string client_id_;
    std::function<std::string()> token_;
    boost::asio::steady_timer retry_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<Link> dialing_;  // connecting or completing the upgrade
    bool stopped_ = true;
    bool authenticated_ = false;
    std::uint64_t transitions_ = 0;
    std::int64_t next_request_ = 1;
    std::int64_t version_ = 0;       // on this connection
    std::int64_t last_version_ = 0;  // on any connection: the user's version never falls
    std::map<std::int64_t, Query> queries_;
    std::map<std::int64_t, std::pair<std::string, Json>> unanswered_;
    std::set<std::int64_t> to_lose_;
};

// Runs the loop until `done` holds or `limit` passes; answers whether it held.
bool run_until(boost::asio::io_context& ioc, const std::function<bool()>& done, std::chrono::seconds limit);

// The titles of a task list, names of a category list, ... : `field` of every record.
std::multiset<std::string> field_values(const Json& list, const std::string& field);

}  // namespace moradune::testing::reliability
