// Live queries under load, over loopback against the real service: a burst of task creations
// with and without a document of the same user subscribed to the task list, and one user's
// writes fanned out to many subscribed documents (one more no longer reading), and many users
// writing at once, each seen by a second document of theirs. Each goal is printed beside its
// baseline from the same run.

#include "bench_tasks.hpp"
#include "goals.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace moradune::testing;
using moradune::server::storage::Database;
using moradune::server::storage::Statement;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr int kTasks = 2000;
constexpr int kBurst = 10000;
constexpr int kBurstWindow = 64;  // mutations in flight
constexpr int kDocuments = 1000;
constexpr int kWritesPerSecond = 10;
constexpr int kFanOutSeconds = 30;
constexpr int kStalledQueries = 50;  // some 30 MB of answers it never reads
constexpr int kUsers = 1000;
constexpr int kSpreadWritesPerSecond = 200;
constexpr int kSpreadSeconds = 10;
constexpr int kSaturatingWrites = 10000;
constexpr int kSaturatingWindow = 256;  // writes in flight over all the users

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

std::vector<std::string> add_tasks(TestServer& server, const std::string& user_id) {
    moradune::testing::add_tasks(server, user_id, kTasks);
    return moradune::testing::task_ids(server, user_id);
}

// Documents subscribed to the task list (each signed in with its own token), all read by one
// thread of their own, noting when each first sees the title "Mark <n>." of write n; a
// document may also write, and its writes' results are noted as they arrive. A stalled
// document subscribes and then never reads again.
class Swarm {
public:
    Swarm(std::uint16_t port, const std::vector<std::string>& tokens, int marks, int stalled = 0)
        : arrivals_(static_cast<std::size_t>(marks)),
          sent_at_(static_cast<std::size_t>(marks)),
          acked_at_(static_cast<std::size_t>(marks)),
          writer_of_(static_cast<std::size_t>(marks), -1) {
        net::ip::tcp::resolver resolver(ioc_);
        const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(port));
        for (std::size_t i = 0; i < tokens.size() + static_cast<std::size_t>(stalled); ++i) {
            auto document = std::make_unique<Document>(ioc_);
            document->index = static_cast<int>(i);
            net::connect(document->ws.next_layer(), endpoints);
            document->ws.handshake("127.0.0.1", "/api/sync");
            document->ws.text(true);
            for (const Json& message :
                 {Json{{"type", "connect"}, {"clientVersion", "bench"}, {"timeZone", "UTC"}},
                  Json{{"type", "authenticate"}, {"token", tokens[i % tokens.size()]}},
                  Json{{"type", "subscribe"}, {"queryId", 1}, {"function", "tasks.list"}, {"args", Json::object()}}})
                document->ws.write(net::buffer(message.dump()));
            // connected, auth (after the first transition of the subscription), transition
            for (bool subscribed = false; !subscribed;) {
                document->buffer.clear();
                document->ws.read(document->buffer);
                subscribed =
                    boost::beast::buffers_to_string(document->buffer.data()).find("\"queryId\":1") != std::string::npos;
            }
            document->buffer.clear();
            document->buffer.shrink_to_fit();
            // A stalled document asks for the list many times over, more than its socket holds.
            if (i >= tokens.size())
                for (int query = 2; query <= kStalledQueries; ++query)
                    document->ws.write(net::buffer(Json{
                        {"type", "subscribe"}, {"queryId", query}, {"function", "tasks.list"}, {"args", Json::object()}}
                                                       .dump()));
            (i < tokens.size() ? documents_ : stalled_).push_back(std::move(document));
        }
        for (auto& document : documents_) read(*document);
        thread_ = std::thread([this] { ioc_.run(); });
    }

    ~Swarm() {
        net::post(ioc_, [this] {
            for (auto* list : {&documents_, &stalled_})
                for (auto& document : *list) {
                    boost::beast::error_code ignored;
                    document->ws.next_layer().close(ignored);
                }
        });
        ioc_.stop();
        thread_.join();
    }

    void sent(int mark) { sent_at_[static_cast<std::size_t>(mark)] = Clock::now(); }
    // Results received so far.
    int acknowledged() const { return acked_.load(); }

    // Document `writer` retitles `task` "Mark <mark>.", with `mark` as its request id.
    void write(int writer, int mark, const std::string& task) {
        const auto slot = static_cast<std::size_t>(mark);
        writer_of_[slot] = writer;
        std::string text = Json{{"type", "mutation"},
                                {"requestId", mark},
                                {"function", "tasks.update"},
                                {"args", {{"id", task}, {"title", "Mark " + std::to_string(mark) + "."}}}}
                               .dump();
        net::post(ioc_, [this, writer, slot, text = std::move(text)]() mutable {
            Document& document = *documents_[static_cast<std::size_t>(writer)];
            sent_at_[slot] = Clock::now();
            document.outbox.push_back(std::move(text));
            if (document.outbox.size() == 1) write_next(document);
        });
    }

    // Waits until `readers` documents have seen `mark`; false after `timeout`.
    bool wait_for(int mark, std::size_t readers, std::chrono::seconds timeout) {
        const auto until = Clock::now() + timeout;
        while (arrivals_[static_cast<std::size_t>(mark)].count.load() < readers) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Time from each write to each other document's sight of it.
    std::vector<double> delivery_ms(int marks) const {
        std::vector<double> all;
        for (int mark = 0; mark < marks; ++mark)
            for (const auto& at : arrivals_[static_cast<std::size_t>(mark)].at)
                all.push_back(ms_between(sent_at_[static_cast<std::size_t>(mark)], at));
        return all;
    }
    // Time from each write a document sent to its result; after wait_for of the last.
    std::vector<double> acknowledgement_ms(int marks) const {
        std::vector<double> all;
        for (std::size_t mark = 0; mark < static_cast<std::size_t>(marks); ++mark)
            if (acked_at_[mark] != Clock::time_point{}) all.push_back(ms_between(sent_at_[mark], acked_at_[mark]));
        return all;
    }

private:
    struct Document {
        explicit Document(net::io_context& ioc) : ws(ioc) {}
        websocket::stream<net::ip::tcp::socket> ws;
        boost::beast::flat_buffer buffer;
        std::deque<std::string> outbox;
        int index = 0;
    };
    struct Arrivals {
        std::atomic<std::size_t> count{0};
        std::vector<Clock::time_point> at;  // on the reading thread only
    };

    void write_next(Document& document) {
        document.ws.async_write(net::buffer(document.outbox.front()),
                                [this, &document](boost::beast::error_code error, std::size_t) {
                                    if (error) return;
                                    document.outbox.pop_front();
                                    if (!document.outbox.empty()) write_next(document);
                                });
    }

    void read(Document& document) {
        document.buffer.clear();
        document.ws.async_read(document.buffer, [this, &document](boost::beast::error_code error, std::size_t) {
            if (error) return;
            const auto now = Clock::now();
            const std::string text = boost::beast::buffers_to_string(document.buffer.data());
            if (text.find("\"type\":\"mutationResult\"") != std::string::npos) {
                const Json result = Json::parse(text);
                const auto mark = result.value("requestId", std::int64_t{-1});
                if (result["ok"] != true) std::fprintf(stderr, "a write failed: %s\n", text.c_str());
                else if (mark >= 0 && static_cast<std::size_t>(mark) < acked_at_.size())
                    acked_at_[static_cast<std::size_t>(mark)] = now;
                acked_.fetch_add(1);
            } else {
                for (std::size_t at = text.find("Mark "); at != std::string::npos; at = text.find("Mark ", at + 5)) {
                    const int mark = std::atoi(text.c_str() + at + 5);
                    if (mark < 0 || static_cast<std::size_t>(mark) >= arrivals_.size() ||
                        writer_of_[static_cast<std::size_t>(mark)] == document.index)
                        continue;
                    auto& arrivals = arrivals_[static_cast<std::size_t>(mark)];
                    arrivals.at.push_back(now);
                    arrivals.count.fetch_add(1);
                }
            }
            read(document);
        });
    }

    net::io_context ioc_;
    std::vector<std::unique_ptr<Document>> documents_;
    std::vector<std::unique_ptr<Document>> stalled_;
    std::vector<Arrivals> arrivals_;
    std::vector<Clock::time_point> sent_at_;
    std::vector<Clock::time_point> acked_at_;  // on the reading thread only
    std::vector<int> writer_of_;               // set before the write is posted
    std::atomic<int> acked_{0};
    std::thread thread_;
};

// tasks.create as fast as the service answers them, a window of them in flight.
double burst_per_second(TestServer& server, const TestUser& user) {
    SyncClient writer(server.port());
    if (!writer.authenticate(user.token)) throw std::runtime_error("the token was refused");
    std::vector<std::int64_t> in_flight;
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
        in_flight.push_back(writer.send_call("mutation", "tasks.create", {{"title", "Burst " + std::to_string(i)}}));
        if (in_flight.size() == kBurstWindow || i + 1 == kBurst) {
            for (const auto request : in_flight)
                if (writer.wait_result("mutationResult", request)["ok"] != true)
                    throw std::runtime_error("a creation failed");
            in_flight.clear();
        }
    }
    return kBurst / (ms_between(start, Clock::now()) / 1000.0);
}

struct FanOut {
    double ack_p50 = 0, ack_p99 = 0, delivery_p50 = 0, delivery_p99 = 0;
};

// One user's writes reaching many documents, with one more document of the user that has
// stopped reading: it must hold nobody up.
FanOut fan_out(TestServer& server, const TestUser& user, const std::vector<std::string>& tasks) {
    constexpr int kMarks = kWritesPerSecond * kFanOutSeconds;
    Swarm swarm(server.port(), std::vector<std::string>(kDocuments, user.token), kMarks, 1);
    SyncClient writer(server.port());
    if (!writer.authenticate(user.token)) throw std::runtime_error("the token was refused");
    std::vector<double> acks;
    const auto start = Clock::now();
    for (int mark = 0; mark < kMarks; ++mark) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * mark / kWritesPerSecond));
        swarm.sent(mark);
        const auto sent = Clock::now();
        const auto request = writer.send_call("mutation", "tasks.update",
                                              {{"id", tasks[static_cast<std::size_t>(mark) % tasks.size()]},
                                               {"title", "Mark " + std::to_string(mark) + "."}});
        if (writer.wait_result("mutationResult", request)["ok"] != true) throw std::runtime_error("a write failed");
        acks.push_back(ms_between(sent, Clock::now()));
    }
    if (!swarm.wait_for(kMarks - 1, kDocuments, std::chrono::seconds(60)))
        throw std::runtime_error("a document missed the last write");
    const auto delivery = swarm.delivery_ms(kMarks);
    return {quantile(acks, 0.5), quantile(acks, 0.99), quantile(delivery, 0.5), quantile(delivery, 0.99)};
}

// Many users, each with two documents on the task list: one writes, the other sees it.
struct Spread {
    std::vector<std::string> tokens;              // two documents per user
    std::vector<std::vector<std::string>> tasks;  // by user
};

Spread spread_users(TestServer& server) {
    Spread spread;
    for (int u = 0; u < kUsers; ++u) {
        const TestUser user = server.create_user("spread" + std::to_string(u) + "@example.com");
        spread.tasks.push_back(add_tasks(server, user.id));
        spread.tokens.insert(spread.tokens.end(), 2, user.token);
    }
    return spread;
}

// Write `mark` from its user's first document.
void write_spread(Swarm& swarm, const Spread& spread, int mark) {
    const int user = mark % kUsers;
    const auto& mine = spread.tasks[static_cast<std::size_t>(user)];
    swarm.write(2 * user, mark, mine[static_cast<std::size_t>(mark / kUsers) % mine.size()]);
}

FanOut many_users(TestServer& server, const Spread& spread) {
    constexpr int kMarks = kSpreadWritesPerSecond * kSpreadSeconds;
    Swarm swarm(server.port(), spread.tokens, kMarks);
    const auto start = Clock::now();
    for (int mark = 0; mark < kMarks; ++mark) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * mark / kSpreadWritesPerSecond));
        write_spread(swarm, spread, mark);
    }
    for (int mark = 0; mark < kMarks; ++mark)
        if (!swarm.wait_for(mark, 1, std::chrono::seconds(60))) throw std::runtime_error("a document missed a write");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last results
    const auto acks = swarm.acknowledgement_ms(kMarks);
    if (acks.size() != static_cast<std::size_t>(kMarks)) throw std::runtime_error("a write went unanswered");
    const auto delivery = swarm.delivery_ms(kMarks);
    return {quantile(acks, 0.5), quantile(acks, 0.99), quantile(delivery, 0.5), quantile(delivery, 0.99)};
}

// Writes per second over the same users with as many as the window allows in flight,
// each seen by its user's other document.
double spread_throughput(TestServer& server, const Spread& spread) {
    Swarm swarm(server.port(), spread.tokens, kSaturatingWrites);
    const auto start = Clock::now();
    for (int mark = 0; mark < kSaturatingWrites; ++mark) {
        while (mark - swarm.acknowledged() >= kSaturatingWindow)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        write_spread(swarm, spread, mark);
    }
    for (int mark = 0; mark < kSaturatingWrites; ++mark)
        if (!swarm.wait_for(mark, 1, std::chrono::seconds(60))) throw std::runtime_error("a document missed a write");
    return kSaturatingWrites / (ms_between(start, Clock::now()) / 1000.0);
}

using Rates = std::vector<std::pair<std::size_t, double>>;

// The writes per second of spread_throughput at 1, 2, 4, ... and nproc threads: `threads` sets
// the count `users` starts with, restarted on the same data for each.
Rates thread_sweep(TestServer& users, const Spread& data, std::size_t& threads, const std::string& storage) {
    const unsigned cores = std::thread::hardware_concurrency();
    Rates rates;
    for (std::size_t count = 1; count <= cores; count = count < cores && count * 2 > cores ? cores : count * 2) {
        threads = count;
        users.restart();
        rates.emplace_back(count, spread_throughput(users, data));
        std::printf("%-66s %9.0f /s\n",
                    ("1000 users x 2 documents" + storage + ", writes as fast as answered, " + std::to_string(count) +
                     " threads")
                        .c_str(),
                    rates.back().second);
    }
    return rates;
}

// The same users on the tests' PostgreSQL (as moradune_bench_instances starts it), whose pool
// has several connections: whether the users' own locks let the rate grow with threads.
Rates thread_sweep_on_postgres() {
    setenv("MORADUNE_TEST_STORAGE", "postgresql", 1);
    std::size_t threads = moradune::server::kDefaultThreads;
    TestServer users({}, [&](moradune::server::Options& options) {
        set_bench_limits(options);
        options.threads = threads;
    });
    const Spread data = spread_users(users);
    return thread_sweep(users, data, threads, " on PostgreSQL");
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        using moradune::bench::figure_text;
        TestServer server({}, set_bench_limits);
        const TestUser alone = server.create_user("alone@example.com");
        add_tasks(server, alone.id);
        const double without = burst_per_second(server, alone);
        std::printf("%-66s %9.0f /s\n", "10000 tasks.create, no document open (from 2000 tasks)", without);

        const TestUser watched = server.create_user("watched@example.com");
        add_tasks(server, watched.id);
        double with = 0;
        {
            Swarm document(server.port(), {watched.token}, 0);
            with = burst_per_second(server, watched);
        }
        std::printf("%-66s %9.0f /s\n", "10000 tasks.create, one document on tasks.list (from 2000 tasks)", with);

        const TestUser many = server.create_user("many@example.com");
        const auto tasks = add_tasks(server, many.id);
        const FanOut fan = fan_out(server, many, tasks);
        std::printf("%-66s %6.3f ms %6.3f ms\n", "1 user, 1000 documents, 10 writes/s: acknowledgement p50, p99",
                    fan.ack_p50, fan.ack_p99);
        std::printf("%-66s %6.3f ms %6.3f ms\n", "... delivery to every document p50, p99", fan.delivery_p50,
                    fan.delivery_p99);

        // Their own service, restarted on the same data with each thread count.
        std::size_t threads = moradune::server::kDefaultThreads;
        TestServer users({}, [&](moradune::server::Options& options) {
            set_bench_limits(options);
            options.threads = threads;
        });
        const Spread data = spread_users(users);
        const FanOut spread = many_users(users, data);
        std::printf("%-66s %6.3f ms %6.3f ms\n", "1000 users x 2 documents, 200 writes/s: acknowledgement p50, p99",
                    spread.ack_p50, spread.ack_p99);
        std::printf("%-66s %6.3f ms %6.3f ms\n", "... delivery to the other document p50, p99", spread.delivery_p50,
                    spread.delivery_p99);
        std::printf("nproc: %u\n", std::thread::hardware_concurrency());
        const bool on_postgres = testing_postgres();
        const Rates rates = thread_sweep(users, data, threads, on_postgres ? " on PostgreSQL" : "");
        const double growth = rates.back().second / rates.front().second;
        // Run on SQLite, the sweep is made on PostgreSQL as well.
        const Rates postgres = on_postgres ? rates : thread_sweep_on_postgres();
        const double postgres_growth = postgres.back().second / postgres.front().second;

        for (const auto& goal : std::vector<moradune::bench::Goal>{
                 {"burst with a document open, share of the rate without", with / without, "x", ">= 0.5",
                  figure_text(without, "/s") + " without", with >= 0.5 * without},
                 {"1 user x 1000 documents: acknowledgement p99", fan.ack_p99, "ms", "<= 50 ms",
                  "p50 " + figure_text(fan.ack_p50, "ms"), fan.ack_p99 <= 50},
                 {"1 user x 1000 documents: delivery p99", fan.delivery_p99, "ms", "<= 250 ms",
                  "p50 " + figure_text(fan.delivery_p50, "ms"), fan.delivery_p99 <= 250},
                 {"1000 users x 2 documents: acknowledgement p99", spread.ack_p99, "ms", "<= 20 ms",
                  "p50 " + figure_text(spread.ack_p50, "ms"), spread.ack_p99 <= 20},
                 {"1000 users x 2 documents: delivery p99", spread.delivery_p99, "ms", "<= 30 ms",
                  "p50 " + figure_text(spread.delivery_p50, "ms"), spread.delivery_p99 <= 30},
                 {"throughput at nproc threads over 1 thread", growth, "x", ">= 2 (grows with cores)",
                  figure_text(rates.front().second, "/s") + " at 1 thread", growth >= 2},
                 {"... on PostgreSQL", postgres_growth, "x", ">= 2 (grows with cores)",
                  figure_text(postgres.front().second, "/s") + " at 1 thread", postgres_growth >= 2},
             })
            moradune::bench::print_goal(goal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "moradune_bench_fanout: %s\n", error.what());
        return 1;
    }
    return 0;
}
