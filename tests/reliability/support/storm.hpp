#pragma once
// Many clients (200) of a few users, each subscribed to its user's tasks and categories, on
// one thread, through restarts of the real daemon with mutations in each state a restart
// can catch them in: committed with the answer lost on the way, sent but never run, and
// answered. After a restart every client must reconnect, authenticate again, resubscribe
// and see exactly its user's records, and every unanswered mutation, sent again with its
// key, must settle once: with its first result when it had committed.

#include "accounts.hpp"
#include "daemon_process.hpp"
#include "reliable_client.hpp"
#include "test_storage.hpp"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace moradune::testing::reliability {

struct StormOptions {
    std::size_t clients = 200;
    std::size_t users = 20;
    std::chrono::seconds deadline{120};  // for each wait; generous, since no time is asserted
};

enum class Restart { kill, stop };

struct RoundOutcome {
    std::size_t clients = 0;
    std::size_t resubscribed = 0;     // ready again, showing exactly their user's records
    std::size_t pending = 0;          // mutations unanswered when the daemon went
    std::size_t settled = 0;          // of those, answered after the restart
    std::size_t first_results = 0;    // answered again with the result they had got first
    double start_ms = 0;              // the daemon starting again until it listens
    double resubscribed_ms = 0;       // from then until every client is resubscribed
    double settled_ms = 0;            // from then until every pending mutation is answered
    std::vector<std::string> faults;  // broken promises, of the protocol or of exactly-once
};

class Storm {
public:
    Storm(const TestDatabase& database, const std::filesystem::path& dir, StormOptions options = {});
    ~Storm();

    // Starts the daemon; every client connects, subscribes and makes a first task.
    std::vector<std::string> start();
    RoundOutcome restart(Restart how);
    // Stops the daemon and the clients; answers the faults found since the last round,
    // and duplicates the stored records hold.
    std::vector<std::string> finish();

    std::size_t clients() const { return clients_.size(); }
    std::string log_tail() const { return daemon_.log_tail(); }

private:
    struct Member;
    bool wait(const std::function<bool()>& done);
    bool showing_expected(const Member& member) const;
    std::vector<std::string> take_faults();

    const TestDatabase& database_;
    StormOptions options_;
    Accounts accounts_;
    DaemonProcess daemon_;
    boost::asio::io_context ioc_;
    Dial dial_;
    std::vector<std::unique_ptr<Member>> clients_;
    // Per user: the titles of its tasks and the names of its categories, once each.
    std::vector<std::multiset<std::string>> titles_;
    std::vector<std::multiset<std::string>> names_;
    int round_ = 0;
    RoundOutcome* current_ = nullptr;  // the round being run
    std::vector<std::string> faults_;
};

}  // namespace moradune::testing::reliability
