#pragma once
// The dispatcher behind /api/sync: runs each connection's messages against the function
// catalogue, keeps its live queries, and re-runs them after the commits that concern them.
//
// Threads: a connection's messages arrive on its socket's strand. Each user's part of the
// service (its connections' query state, the answers they share) sits under that user's lock,
// so that the users' work runs side by side; connections without a user share one such part.
// A database connection is leased inside a user's lock, never the other way round, and no
// thread holds two users' locks at once. Actions run on a small pool of their own, outside
// every lock.

#include "functions/registry.hpp"
#include "sync/change_feed.hpp"
#include "sync/database_access.hpp"
#include "sync/live_list.hpp"
#include "sync/mutation_results.hpp"
#include "sync/outcome_cache.hpp"
#include "sync/protocol.hpp"
#include "sync/token_verifier.hpp"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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

    // Right after the commit, with no user's lock held.
    void committed(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                   const WrittenRows& rows, std::optional<std::int64_t> version) override;
    void missed() override;

    // Lets running actions finish and drops queued ones; before the sockets go.
    void stop_actions();

    struct Subscription;
    struct UserState;

private:
    // What a mutation's transaction made.
    struct Commit {
        Json value;
        std::int64_t version = 0;
        std::set<std::string> tables;
        WrittenRows rows;
    };

    // The part of `user` (none: of the connections without a user), made when missing.
    std::shared_ptr<UserState> state_of(const std::optional<std::string>& user);
    // Drops the user's part once nothing holds it but this service.
    void forget_if_unused(const std::optional<std::string>& user);
    std::vector<std::shared_ptr<UserState>> all_states();
    // Runs work(state) under the lock of the part the connection belongs to; on its strand.
    template <class Work>
    decltype(auto) in_state(Connection& connection, Work&& work);

    // Under `state`'s lock: a commit of the state's user (or, for none, of no user) wrote
    // `tables`, naming `rows`; outdates what read them and posts the refreshes.
    void changed_in(UserState& state, const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                    const WrittenRows& rows, std::optional<std::int64_t> version);
    // A commit of no user, told to every part but `told`, each under its own lock.
    void tell_everyone(const std::set<std::string>& tables, const UserState* told);

    void refresh(Connection& connection);
    // refresh_locked under the connection's part's lock; when it found the user gone, the
    // connection goes on without one: its queries run again and the `auth` message follows.
    std::vector<std::string> refreshed(Connection& connection, bool always, std::optional<std::int64_t> also);
    std::vector<std::string> after_lost_user(Connection& connection, bool always, std::optional<std::int64_t> also);
    // Under the part's lock: re-runs the queries that the commits since the last refresh
    // made stale (all of them after a change of user) and `also`; answers the transition
    // (none when nothing changed, unless `always`). When the user has gone, it notes why in
    // the connection and answers nothing.
    std::vector<std::string> refresh_locked(Connection& connection, UserState& state, bool always,
                                            std::optional<std::int64_t> also);
    // The updates of the due queries when every one is a list answer already made at the
    // user's version as the last commit announced it: then nothing needs reading. None
    // otherwise.
    std::optional<std::vector<std::string>> refresh_unread(Connection& connection, UserState& state,
                                                           std::optional<std::int64_t> also);
    // Whether the subscription runs in a refresh with `also`.
    static bool due(const Connection& connection, std::int64_t id, const Subscription& subscription,
                    std::optional<std::int64_t> also);
    // Whether one of the due queries would write, run at `now` on what `db` reads.
    bool due_queries_write(Connection& connection, storage::Database& db, std::optional<std::int64_t> also,
                           std::int64_t now);
    // refresh_locked's reading on `db`: answers whether the user was found gone, or none
    // (before any query ran) when the due queries would write and `can_write` is false.
    std::optional<bool> refresh_on(Connection& connection, UserState& state, storage::Database& db, bool can_write,
                                   std::optional<std::int64_t> also, std::int64_t now, std::int64_t& version,
                                   std::vector<std::string>& queries);
    // `after_commit`: a re-run after a commit, which may share the outcome of the same query
    // run for another connection of the user since that commit.
    // The query's update, written out, or none when the client holds its result; `version`
    // is the user's, read in the same transaction.
    std::optional<std::string> run_query(Connection& connection, UserState& state, storage::Database& db,
                                         std::int64_t query_id, Subscription& subscription, bool after_commit,
                                         std::int64_t version, std::int64_t now, std::set<std::string>& query_writes);
    // The shared answer the subscription's list query keeps for the connection's user and
    // zone; none for the queries that are not kept so.
    LiveList* live_list(Connection& connection, UserState& state, Subscription& subscription);
    // The query's outcome for this connection's user and zone; with `shared`, the one already
    // made since the last commit when there is one.
    const OutcomeCache::Outcome& outcome_of(Connection& connection, UserState& state, storage::Database& db,
                                            const Subscription& subscription, bool shared, std::int64_t now,
                                            std::set<std::string>& query_writes);
    const functions::FunctionDef& resolve(const std::string& name, functions::Kind kind,
                                          const std::optional<std::string>& user) const;
    // Under the user's lock: one mutation in its own transaction. The caller tells the feed.
    Commit mutate_locked(const functions::FunctionDef& def, const std::optional<std::string>& user,
                         const std::string& time_zone, const Json& args, const std::optional<MutationKey>& key);
    // Under the user's lock: mutate_locked, told to the feed (a commit of no user only to
    // `state`: the caller tells the others once the lock is released).
    Commit mutate_in(UserState& state, const functions::FunctionDef& def, const std::optional<std::string>& user,
                     const std::string& time_zone, const Json& args, const std::optional<MutationKey>& key);
    void purge_results(storage::Database& db, std::int64_t now);
    std::optional<TokenHolder> verify(storage::Database& db, const std::string& token);
    bool session_open(storage::Database& db, const TokenHolder& holder);
    // On the connection's strand, holding no lock: the connection joins the holder's user.
    void set_user(Connection& connection, std::optional<TokenHolder> holder);
    void authenticate(Connection& connection, const std::optional<std::string>& token);
    void subscribe(Connection& connection, std::int64_t query_id, std::string function, Json args,
                   std::optional<Json> refusal);
    void mutate(Connection& connection, const protocol::Call& call);
    void act(Connection& connection, protocol::Call call);
    // Frees the outcomes a commit outdated, outside the lock.
    void discard_retired(UserState& state);

    DatabaseAccess& access_;
    const functions::Registry& registry_;
    TokenVerifier* verifier_;
    boost::asio::thread_pool actions_;
    std::mutex states_mutex_;  // over states_; taken alone or before a user's lock
    std::unordered_map<std::string, std::shared_ptr<UserState>> states_;
    const std::shared_ptr<UserState> nobody_;  // the connections without a user
    std::atomic<std::int64_t> last_purge_ms_ = 0;
};

}  // namespace moradune::server::sync
