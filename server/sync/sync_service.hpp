#pragma once
// The dispatcher behind /api/sync: runs each connection's messages against the function
// catalogue, keeps its live queries, and re-runs them after the commits that concern them.
//
// Threads: a connection's messages arrive on its socket's strand; every use of the
// database and of the connections' query state happens under the database lock; actions run
// on a small pool of their own, outside the lock.

#include "functions/registry.hpp"
#include "sync/change_feed.hpp"
#include "sync/database_access.hpp"
#include "sync/live_list.hpp"
#include "sync/mutation_results.hpp"
#include "sync/outcome_cache.hpp"
#include "sync/protocol.hpp"
#include "sync/token_verifier.hpp"

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace moradune::server::sync {

class Connection;
using Json = functions::Json;

// How the service reaches one socket.
struct Outlet {
    // Runs `work` on the socket's strand later (never inline), unless the socket has gone.
    std::function<void(std::function<void()> work)> post;
    // Queues messages for sending, in order; called on the socket's strand only.
    std::function<void(std::vector<std::string> messages)> send;
};

class SyncService final : public ChangeFeed {
public:
    // `verifier` may be null: then no token is accepted.
    SyncService(DatabaseAccess& access, const functions::Registry& registry, TokenVerifier* verifier);
    ~SyncService() override;
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    std::shared_ptr<Connection> open(Outlet outlet);
    // The socket has gone; nothing more is sent to it.
    void close(Connection& connection);

    // Whether the connection has authenticated or holds a subscription to a public function.
    bool engaged(Connection& connection);

    // One text message from the client; answers go out through its outlet.
    void receive(Connection& connection, std::string_view text);
    // A message the socket could not take (too large, binary), answered with an `error`.
    // Sends an `error` message with the error body.
    void refuse(Connection& connection, const Json& error);

    // Called with the database lock held, right after the commit.
    void committed(const std::optional<std::string>& user_id, const std::set<std::string>& tables) override;
    // As committed, for a commit that named some of the rows it wrote.
    void changed(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                 const WrittenRows& rows, std::optional<std::int64_t> version);
    void missed() override;

    // Lets running actions finish and drops queued ones; before the sockets go.
    void stop_actions();

    struct Subscription;

private:
    void refresh(Connection& connection);
    // Under the lock: re-runs the queries that the commits since the last refresh made stale
    // (all of them after a change of user) and `also`; answers the transition (none when
    // nothing changed, unless `always`) and, when the user was lost, the `auth` message.
    std::vector<std::string> refresh_locked(Connection& connection, storage::Database& db, bool always,
                                            std::optional<std::int64_t> also);
    // `after_commit`: a re-run after a commit, which may share the outcome of the same query
    // run for another connection of the user since that commit.
    // The query's update, written out, or none when the client holds its result; `version`
    // is the user's, read in the same transaction.
    std::optional<std::string> run_query(Connection& connection, storage::Database& db, std::int64_t query_id,
                                         Subscription& subscription, bool after_commit, std::int64_t version);
    // The shared answer the subscription's list query keeps for the connection's user and
    // zone; none for the queries that are not kept so.
    LiveList* live_list(Connection& connection, Subscription& subscription);
    // The query's outcome for this connection's user and zone; with `shared`, the one already
    // made since the last commit when there is one.
    const OutcomeCache::Outcome& outcome_of(Connection& connection, storage::Database& db,
                                            const Subscription& subscription, bool shared);
    const functions::FunctionDef& resolve(const std::string& name, functions::Kind kind,
                                          const std::optional<std::string>& user) const;
    // Under the lock: one mutation in its own transaction; answers its value and commit version.
    std::pair<Json, std::int64_t> mutate_locked(storage::Database& db, const functions::FunctionDef& def,
                                                const std::optional<std::string>& user,
                                                const std::string& time_zone, const Json& args,
                                                const std::optional<MutationKey>& key);
    void purge_results(storage::Database& db, std::int64_t now);
    std::optional<TokenHolder> verify(storage::Database& db, const std::string& token);
    bool session_open(storage::Database& db, const TokenHolder& holder);
    void set_user(Connection& connection, std::optional<TokenHolder> holder);
    void authenticate(Connection& connection, const std::optional<std::string>& token);
    void subscribe(Connection& connection, std::int64_t query_id, std::string function, Json args,
                   std::optional<Json> refusal);
    void mutate(Connection& connection, const protocol::Call& call);
    void act(Connection& connection, protocol::Call call);
    // Frees the outcomes a commit outdated, outside the lock.
    void discard_retired();

    DatabaseAccess& access_;
    const functions::Registry& registry_;
    TokenVerifier* verifier_;
    boost::asio::thread_pool actions_;
    // Under the database lock.
    std::unordered_set<Connection*> connections_;
    std::unordered_map<std::string, std::unordered_set<Connection*>> by_user_;
    OutcomeCache outcomes_;
    // By user, then by query: the list answers their subscriptions share.
    std::unordered_map<std::string, std::unordered_map<std::string, std::weak_ptr<LiveList>>> live_lists_;
    std::set<std::string> query_writes_;  // tables the queries of the current refresh wrote
    std::int64_t last_purge_ms_ = 0;
};

}  // namespace moradune::server::sync
