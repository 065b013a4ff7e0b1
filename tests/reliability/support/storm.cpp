/*
 * Puts a crowd of clients through daemon restarts and compares what they show, and at the end what
 * is stored, with a tally of the mutations made. `start` comes first and `finish` last, with the
 * `restart` rounds between them. `titles_` and `names_` hold the expected records per user and
 * grow when a mutation is made, before its answer is known. Clients receive and react only while
 * the shared loop runs, which during a round means inside `wait`. Faults from the clients and the
 * result callback gather until `take_faults` hands them over.
 */
#include "storm.hpp"

#include "storage/statement.hpp"

#include <algorithm>

namespace moradune::testing::reliability {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What each client does before a restart, by its place in the crowd.
enum class Part { answer_lost, never_run, answered, quiet };

// Follows the order of the enum: client 6 gives 6 % 4 = 2, `answered`. Of 200 clients each part
// gets 50.
Part part_of(std::size_t client) { return static_cast<Part>(client % 4); }

}  // namespace

// One client and the user it signs in as. It is held by unique_ptr, so the addresses kept by
// handlers and the result callback stay valid while the vector grows.
struct Storm::Member {
    Member(boost::asio::io_context& ioc, const Dial& dial, const Accounts& accounts, std::size_t index,
           std::size_t user)
        : index(index),
          user(user),
          client(ioc, dial, "storm-" + std::to_string(index), [&accounts, user] { return accounts.token(user); }) {
        // Nothing is connected yet, so this only records the queries. `showing_expected` reads
        // them by the same ids, 1 and 2.
        client.keep_subscribed(1, "tasks.list");
        client.keep_subscribed(2, "categories.list");
    }

    std::size_t index;
    std::size_t user;
    ReliableClient client;
    std::set<std::int64_t> pending;  // unanswered when the daemon went
};

// Deals the clients to the users in turn: with 20 users, client 45 belongs to user 5, and 200
// clients make ten per user. `users` must not be zero. Nothing connects before `start`.
Storm::Storm(const TestDatabase& database, const std::filesystem::path& dir, StormOptions options)
    : database_(database),
      options_(options),
      accounts_(database, options.users, "storm"),
      daemon_(database.url(), dir / "daemon.log"),
      titles_(options.users),
      names_(options.users) {
    for (std::size_t i = 0; i < options_.clients; ++i)
        clients_.push_back(std::make_unique<Member>(ioc_, dial_, accounts_, i, i % options_.users));
}

// `clients_` is destroyed before `ioc_`, which then discards the remaining handlers without
// running them, so none reaches a destroyed client.
Storm::~Storm() {
    for (auto& member : clients_) member->client.shut_down();
}

bool Storm::wait(const std::function<bool()>& done) { return run_until(ioc_, done, options_.deadline); }

// The comparison is exact in both directions: a missing record, a repeated one and one of another
// user all fail it.
bool Storm::showing_expected(const Member& member) const {
    return member.client.ready() && field_values(member.client.result(1), "title") == titles_[member.user] &&
           field_values(member.client.result(2), "name") == names_[member.user];
}

std::vector<std::string> Storm::take_faults() {
    auto faults = std::move(faults_);
    // A moved-from vector has no guaranteed content, hence the clear.
    faults_.clear();
    for (auto& member : clients_) {
        faults.insert(faults.end(), member->client.faults.begin(), member->client.faults.end());
        member->client.faults.clear();
    }
    return faults;
}

std::vector<std::string> Storm::start() {
    daemon_.start();
    // The clients hold a reference to this object, so assigning it opens the dial for all of them.
    dial_ = {daemon_.port(), true};
    for (auto& member : clients_) {
        member->client.on_result = [this, member = member.get()](std::int64_t request_id, const Json& result) {
            const std::string who = member->client.client_id();
            if (!result.value("ok", false)) faults_.push_back(who + ": a mutation was refused: " + result.dump());
            // Counts only requests listed when the daemon went, and only during a round, as
            // `current_` is null otherwise.
            if (member->pending.erase(request_id) && current_) ++current_->settled;
            const auto lost = member->client.lost_results.find(request_id);
            if (lost == member->client.lost_results.end()) return;
            // Value and version must both match the first answer: a first result at version 12 and
            // a repeat at 13 is reported, even with equal values.
            if (lost->second.value("value", Json()) != result.value("value", Json()) ||
                lost->second.value("version", Json()) != result.value("version", Json()))
                faults_.push_back(who + ": sent again, answered " + result.dump() + " after " + lost->second.dump());
            else if (current_) ++current_->first_results;
            member->client.lost_results.erase(lost);
        };
        member->client.start();
    }
    if (!wait([&] {
            return std::all_of(clients_.begin(), clients_.end(), [](const auto& m) { return m->client.ready(); });
        }))
        faults_.push_back("not every client connected and subscribed");
    for (auto& member : clients_) {
        const std::string title = "storm-" + std::to_string(member->index) + "-first";
        member->client.mutate("tasks.create", {{"title", title}});
        titles_[member->user].insert(title);
    }
    // Each client waits for the tasks of all clients of its user, not just its own, so this also
    // covers changes reaching the others.
    if (!wait([&] {
            return std::all_of(clients_.begin(), clients_.end(),
                               [&](const auto& m) { return m->client.unanswered() == 0 && showing_expected(*m); });
        }))
        faults_.push_back("the first tasks did not reach every client");
    return take_faults();
}

RoundOutcome Storm::restart(Restart how) {
    ++round_;
    RoundOutcome outcome;
    outcome.clients = clients_.size();
    // Points to a local variable, so it is cleared again before the return.
    current_ = &outcome;
    // Client 4 in round 2 gets storm-4-r2. No other client or round uses that name, so a mutation
    // that ran twice shows up as a repeated record.
    const auto name_for = [&](const Member& member) {
        return "storm-" + std::to_string(member.index) + "-r" + std::to_string(round_);
    };

    // Committed, with the answer lost on the way; and committed and answered.
    std::vector<std::pair<const Member*, std::int64_t>> before;
    for (auto& member : clients_) {
        const Part part = part_of(member->index);
        if (part != Part::answer_lost && part != Part::answered) continue;
        const auto id = member->client.mutate("tasks.create", {{"title", name_for(*member)}});
        titles_[member->user].insert(name_for(*member));
        // Has to be marked before the loop runs again, or the result could be accepted as a normal
        // one.
        if (part == Part::answer_lost) member->client.lose_result(id);
        before.emplace_back(member.get(), id);
    }
    if (!wait([&] {
            return std::all_of(before.begin(), before.end(), [](const auto& sent) {
                // The first test is for `answer_lost`, whose request stays unanswered; the second
                // is for `answered`.
                return sent.first->client.lost_results.count(sent.second) || sent.first->client.unanswered() == 0;
            });
        }))
        outcome.faults.push_back("the mutations before the restart were not answered");

    // Sent but not run: a paused daemon takes them into its socket buffers only. A stopping
    // one may or may not run them before it goes.
    if (how == Restart::kill) daemon_.pause();
    for (auto& member : clients_) {
        if (part_of(member->index) != Part::never_run) continue;
        member->client.mutate("categories.create", {{"name", name_for(*member)}, {"color", "#f97316"}});
        names_[member->user].insert(name_for(*member));
    }
    // Without this wait the daemon could go while mutations are still in the clients' own queues,
    // never sent.
    wait([&] {
        return std::all_of(clients_.begin(), clients_.end(), [](const auto& m) { return m->client.flushed(); });
    });
    // Closed before the daemon goes, so clients that lose their connection wait for the new port.
    dial_.open = false;
    if (how == Restart::kill) {
        daemon_.kill_hard();
    } else if (const int code = daemon_.stop(); code != 0) {
        outcome.faults.push_back("the daemon stopped with exit code " + std::to_string(code));
    }
    // Results can still be handled until the connections drop, so the lists of unanswered requests
    // are final only after this.
    if (!wait([&] {
            return std::none_of(clients_.begin(), clients_.end(), [](const auto& m) { return m->client.connected(); });
        }))
        outcome.faults.push_back("clients still connected to a daemon that went");
    // With 200 clients a kill leaves 100 pending: 50 lost answers and 50 never run. A stop leaves
    // 50 to 100, as some of the latter may have been answered.
    for (auto& member : clients_) {
        const auto ids = member->client.unanswered_ids();
        member->pending = {ids.begin(), ids.end()};
        outcome.pending += ids.size();
    }

    const auto restarting = Clock::now();
    daemon_.start();
    outcome.start_ms = ms_since(restarting);
    const auto listening = Clock::now();
    // The port is read again, since the restarted daemon may listen on another one.
    dial_ = {daemon_.port(), true};
    bool resubscribed = false;
    bool settled = false;
    // The flags keep the first moment at which each condition held for the whole crowd; without
    // them later checks would overwrite the times.
    const bool done = wait([&] {
        if (!resubscribed &&
            std::all_of(clients_.begin(), clients_.end(), [](const auto& m) { return m->client.ready(); })) {
            resubscribed = true;
            outcome.resubscribed_ms = ms_since(listening);
        }
        if (!settled && std::all_of(clients_.begin(), clients_.end(), [&](const auto& m) {
                return m->client.unanswered() == 0 && showing_expected(*m);
            })) {
            settled = true;
            outcome.settled_ms = ms_since(listening);
        }
        return resubscribed && settled;
    });
    if (!done) outcome.faults.push_back("the clients did not all resubscribe and settle in time");
    // Counted separately from the wait, so a round that timed out still tells how many clients
    // recovered.
    outcome.resubscribed = static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(), [&](const auto& m) { return showing_expected(*m); }));
    for (const auto& member : clients_)
        if (!showing_expected(*member))
            outcome.faults.push_back(member->client.client_id() + " shows " +
                                     member->client.result(1).dump().substr(0, 300));
    current_ = nullptr;
    auto faults = take_faults();
    outcome.faults.insert(outcome.faults.end(), faults.begin(), faults.end());
    return outcome;
}

std::vector<std::string> Storm::finish() {
    dial_.open = false;
    if (const int code = daemon_.stop(); code != 0)
        faults_.push_back("the daemon stopped with exit code " + std::to_string(code));
    // With the dial closed and the clients shut down no new work arises, so `run` returns once the
    // aborted handlers are through. Without `restart` a stopped loop would return at once and
    // leave them.
    for (auto& member : clients_) member->client.shut_down();
    ioc_.restart();
    ioc_.run();

    // Every record once, as the data holds it.
    const auto db = database_.open();
    for (const char* table : {"tasks", "categories"}) {
        const std::string column = std::string(table) == "tasks" ? "title" : "name";
        // Grouped by user as well, because the same name under two users is no duplicate.
        server::storage::Statement twice(*db, "SELECT " + column + ", COUNT(*) FROM " + table + " GROUP BY user_id, " +
                                                  column + " HAVING COUNT(*) > 1");
        while (twice.step())
            faults_.push_back(std::string(table) + ": " + twice.column_text(0) + " is there " +
                              std::to_string(twice.column_int64(1)) + " times");
    }
    // The total also reveals missing records, which the query above cannot. With 200 clients
    // `start` adds 200 tasks and each round 100 tasks and 50 categories, so two rounds make 500.
    // Both tables are counted whole and must hold nothing else.
    std::size_t expected = 0;
    for (const auto& titles : titles_) expected += titles.size();
    for (const auto& names : names_) expected += names.size();
    server::storage::Statement rows(*db, "SELECT (SELECT COUNT(*) FROM tasks) + (SELECT COUNT(*) FROM categories)");
    rows.step();
    if (rows.column_int64(0) != static_cast<std::int64_t>(expected))
        faults_.push_back("the data holds " + std::to_string(rows.column_int64(0)) + " records, not " +
                          std::to_string(expected));
    return take_faults();
}

}  // namespace moradune::testing::reliability
