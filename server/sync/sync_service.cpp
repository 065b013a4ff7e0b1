#include "sync/sync_service.hpp"

#include "functions/occurrences.hpp"
#include "log/log.hpp"
#include "storage/statement.hpp"
#include "storage/storage_error.hpp"
#include "sync/mutation_results.hpp"
#include "sync/protocol.hpp"
#include "sync/result_diff.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <map>

namespace moradune::server::sync {

using functions::CallContext;
using functions::ErrorCode;
using functions::FunctionDef;
using functions::FunctionError;
using functions::Kind;

namespace {

constexpr unsigned kActionThreads = 2;
constexpr const char* kInternalError = "Internal server error";
// A re-run that fails outside the queries (the storage lost its connection) is tried again
// this many times, on a connection opened anew.
constexpr int kRefreshAttempts = 3;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

constexpr std::int64_t kPurgeIntervalMs = 3600 * 1000LL;

bool user_exists(storage::Database& db, const std::string& user_id) {
    storage::Statement row(db, "SELECT 1 FROM users WHERE id = ?1");
    row.bind(1, user_id);
    return row.step();
}

bool intersects(const std::set<std::string>& a, const std::set<std::string>& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return true;
        if (*i < *j) ++i;
        else ++j;
    }
    return false;
}

Json error_of(const FunctionError& error) { return error.body(); }

Json internal_error(const std::string& function, const std::exception& error) {
    // Said as it is, and logged once by the storage, not once per refused write.
    if (const auto* unavailable = dynamic_cast<const storage::StorageUnavailable*>(&error)) {
        return functions::error_body(ErrorCode::storage_unavailable, unavailable->what(),
                                     {{"fault", unavailable->fault()}});
    }
    log::error(function + " failed: " + error.what());
    return functions::error_body(ErrorCode::internal, kInternalError);
}

}  // namespace

struct SyncService::Subscription {
    std::string function;
    Json args;
    std::optional<Json> refusal;  // the error body of a subscribe message that could not be read
    std::set<std::string> reads;  // tables its last run read
    HeldResult held;
    std::shared_ptr<LiveList> live;  // the shared answer of a list query
    std::string live_key;            // whose query, user and zone
};

// One user's part of the service. Invariant: everything here, and the query state of every
// connection in `connections`, is read and written only under `mutex`. A connection is in
// exactly one part's `connections` while it is open, and only its strand moves it.
struct SyncService::UserState {
    std::mutex mutex;
    std::unordered_set<Connection*> connections;
    OutcomeCache outcomes;
    // By query: the list answers their subscriptions share.
    std::unordered_map<std::string, std::weak_ptr<LiveList>> live_lists;
    // The user's version as the last commit announced it here; none when a commit went by
    // without one (the data must say).
    std::optional<std::int64_t> version;
};

class Connection {
public:
    explicit Connection(Outlet outlet) : outlet(std::move(outlet)) {}

    Outlet outlet;
    // On the socket's strand only.
    bool connected = false;
    std::size_t running_actions = 0;
    std::shared_ptr<SyncService::UserState> state;  // the part whose lock guards what follows
    std::optional<std::string> lost_user;           // why a refresh found the user gone
    // Under the lock of `state`.
    std::string time_zone = "UTC";
    std::optional<std::string> client_id;  // with the request id, a mutation's lasting key
    std::optional<std::string> user;
    std::optional<TokenHolder> holder;  // of the token that made `user` the connection's user
    std::map<std::int64_t, SyncService::Subscription> subscriptions;
    std::set<std::string> stale_tables;  // written since the last refresh
    bool rerun_all = false;              // the user changed
    bool recheck_user = false;           // the user's row or the token's session may have gone
    bool refresh_posted = false;
    int refresh_failures = 0;
    bool closed = false;
};

SyncService::SyncService(DatabaseAccess& access, const functions::Registry& registry, TokenVerifier* verifier)
    : access_(access),
      registry_(registry),
      verifier_(verifier),
      actions_(kActionThreads),
      nobody_(std::make_shared<UserState>()) {}

SyncService::~SyncService() { stop_actions(); }

void SyncService::stop_actions() {
    actions_.stop();
    actions_.join();
}

std::shared_ptr<SyncService::UserState> SyncService::state_of(const std::optional<std::string>& user) {
    if (!user) return nobody_;
    std::lock_guard lock(states_mutex_);
    auto& state = states_[*user];
    if (!state) state = std::make_shared<UserState>();
    return state;
}

void SyncService::forget_if_unused(const std::optional<std::string>& user) {
    if (!user) return;
    // Copies are made only from the map, under this lock: one owner left means it alone.
    std::lock_guard lock(states_mutex_);
    if (const auto it = states_.find(*user); it != states_.end() && it->second.use_count() == 1) states_.erase(it);
}

std::vector<std::shared_ptr<SyncService::UserState>> SyncService::all_states() {
    std::lock_guard lock(states_mutex_);
    std::vector<std::shared_ptr<UserState>> all{nobody_};
    for (const auto& [user, state] : states_) all.push_back(state);
    return all;
}

template <class Work>
decltype(auto) SyncService::in_state(Connection& connection, Work&& work) {
    std::lock_guard lock(connection.state->mutex);
    return std::forward<Work>(work)(*connection.state);
}

std::shared_ptr<Connection> SyncService::open(Outlet outlet) {
    auto connection = std::make_shared<Connection>(std::move(outlet));
    connection->state = nobody_;
    in_state(*connection, [&](UserState& state) { state.connections.insert(connection.get()); });
    return connection;
}

void SyncService::close(Connection& connection) {
    const auto user = in_state(connection, [&](UserState& state) {
        connection.closed = true;
        state.connections.erase(&connection);
        return connection.user;
    });
    connection.state.reset();
    forget_if_unused(user);
}

bool SyncService::engaged(Connection& connection) {
    return in_state(connection, [&](UserState&) {
        if (connection.user) return true;
        return std::any_of(connection.subscriptions.begin(), connection.subscriptions.end(), [&](const auto& entry) {
            const auto* def = registry_.find(entry.second.function);
            return def != nullptr && def->kind == Kind::query && !def->needs_session;
        });
    });
}

void SyncService::set_user(Connection& connection, std::optional<TokenHolder> holder) {
    std::optional<std::string> user;
    if (holder) user = holder->user_id;
    const auto before = in_state(connection, [&](UserState& state) {
        const auto was = connection.user;
        if (was == user) connection.holder = holder;
        else state.connections.erase(&connection);
        return was;
    });
    if (before == user) return;
    // In no part for a moment: only this strand reaches the connection meanwhile.
    connection.state = state_of(user);
    in_state(connection, [&](UserState& state) {
        connection.holder = std::move(holder);
        connection.user = std::move(user);
        connection.rerun_all = true;  // every result may differ for another user
        connection.recheck_user = false;
        if (!connection.closed) state.connections.insert(&connection);
    });
    forget_if_unused(before);
}

void SyncService::committed(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                            const WrittenRows& rows, std::optional<std::int64_t> version) {
    if (!user_id) return tell_everyone(tables, nullptr);
    std::shared_ptr<UserState> state;
    {
        std::lock_guard lock(states_mutex_);
        if (const auto it = states_.find(*user_id); it != states_.end()) state = it->second;
    }
    if (!state) return;  // nobody of the user is connected here
    std::lock_guard lock(state->mutex);
    changed_in(*state, user_id, tables, rows, version);
}

void SyncService::tell_everyone(const std::set<std::string>& tables, const UserState* told) {
    for (const auto& state : all_states()) {
        if (state.get() == told) continue;
        std::lock_guard lock(state->mutex);
        changed_in(*state, std::nullopt, tables, {}, std::nullopt);
    }
}

void SyncService::changed_in(UserState& state, const std::optional<std::string>& user_id,
                             const std::set<std::string>& tables, const WrittenRows& rows,
                             std::optional<std::int64_t> version) {
    // A commit that deleted the user made no version; records of no user make none either.
    if (version == 0 || !user_id) version.reset();
    if (user_id) {
        const bool next = version && state.version && *version == *state.version + 1;
        if (next) state.version = version;
        else if (!version || !state.version || *version > *state.version) state.version.reset();
    }
    for (auto it = state.live_lists.begin(); it != state.live_lists.end();) {
        if (auto live = it->second.lock()) {
            live->written(tables, rows, version);
            ++it;
        } else {
            it = state.live_lists.erase(it);
        }
    }
    state.outcomes.outdate();
    for (Connection* connection : state.connections) {
        // Deleting an account names its user; ending a sign-in session names none.
        bool stale =
            connection->user && ((user_id && tables.count("users") != 0) || tables.count("auth_sessions") != 0);
        if (stale) connection->recheck_user = true;
        for (const auto& [id, subscription] : connection->subscriptions) {
            if (intersects(subscription.reads, tables)) {
                connection->stale_tables.insert(tables.begin(), tables.end());
                stale = true;
                break;
            }
        }
        if (!stale || connection->refresh_posted) continue;
        connection->refresh_posted = true;
        // The posted work holds the socket, and the socket owns the connection.
        connection->outlet.post([this, connection] { refresh(*connection); });
    }
}

void SyncService::missed() {
    for (const auto& state : all_states()) {
        std::lock_guard lock(state->mutex);
        state->version.reset();
        state->outcomes.outdate();
        for (auto& [key, list] : state->live_lists)
            if (auto live = list.lock()) live->outdate();
        for (Connection* connection : state->connections) {
            connection->rerun_all = true;  // only the results that differ are sent
            connection->recheck_user = connection->user.has_value();
            if (connection->refresh_posted) continue;
            connection->refresh_posted = true;
            connection->outlet.post([this, connection] { refresh(*connection); });
        }
    }
}

void SyncService::refresh(Connection& connection) {
    std::vector<std::string> messages;
    try {
        messages = refreshed(connection, false, std::nullopt);
        in_state(connection, [&](UserState&) { connection.refresh_failures = 0; });
    } catch (const std::exception& error) {
        log::error(std::string("re-running the queries failed: ") + error.what());
        // What was stale stays stale, so another try re-runs the same.
        in_state(connection, [&](UserState&) {
            if (++connection.refresh_failures > kRefreshAttempts || connection.refresh_posted || connection.closed)
                return;
            connection.refresh_posted = true;
            connection.outlet.post([this, target = &connection] { refresh(*target); });
        });
        return;
    }
    if (!messages.empty()) connection.outlet.send(std::move(messages));
}

std::vector<std::string> SyncService::refreshed(Connection& connection, bool always, std::optional<std::int64_t> also) {
    auto messages =
        in_state(connection, [&](UserState& state) { return refresh_locked(connection, state, always, also); });
    if (!connection.lost_user) return messages;
    auto more = after_lost_user(connection, always, also);
    messages.insert(messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return messages;
}

std::vector<std::string> SyncService::after_lost_user(Connection& connection, bool always,
                                                      std::optional<std::int64_t> also) {
    const std::string why = *std::exchange(connection.lost_user, std::nullopt);
    set_user(connection, std::nullopt);
    auto messages =
        in_state(connection, [&](UserState& state) { return refresh_locked(connection, state, always, also); });
    messages.push_back(protocol::auth(false, why));
    return messages;
}

std::optional<std::vector<std::string>> SyncService::refresh_unread(Connection& connection, UserState& state,
                                                                    std::optional<std::int64_t> also) {
    if (!connection.user || !state.version || connection.recheck_user || connection.rerun_all) return std::nullopt;
    const std::int64_t now = now_ms();
    std::vector<std::pair<std::int64_t, std::shared_ptr<const ListSnapshot>>> answers;
    for (auto& [id, subscription] : connection.subscriptions) {
        if (!due(connection, id, subscription, also)) continue;
        LiveList* live = subscription.refusal ? nullptr : live_list(connection, state, subscription);
        auto answer = live ? live->answer_at(*state.version, now) : nullptr;
        if (!answer) return std::nullopt;
        answers.emplace_back(id, std::move(answer));
    }
    std::vector<std::string> queries;
    for (auto& [id, answer] : answers) {
        auto& subscription = connection.subscriptions.at(id);
        subscription.reads = subscription.live->reads();
        if (auto members = subscription.live->update(subscription.held, std::move(answer)))
            queries.push_back(protocol::query_update_from(id, *members));
    }
    return queries;
}

std::vector<std::string> SyncService::refresh_locked(Connection& connection, UserState& state, bool always,
                                                     std::optional<std::int64_t> also) {
    connection.refresh_posted = false;
    std::vector<std::string> messages;
    std::int64_t version = 0;
    std::vector<std::string> queries;
    if (auto unread = refresh_unread(connection, state, also)) {
        version = *state.version;
        queries = std::move(*unread);
    } else {
        // One instant for the whole refresh, so that what the queries would write is known
        // before they run: a reader cannot write, and a reader's transaction could not become
        // a writer's once another commit came after its first read (SQLITE_BUSY_SNAPSHOT).
        // Those refreshes run on the writer's lease instead, which no commit passes.
        const std::int64_t now = now_ms();
        const auto run = [&](storage::Database& db, bool can_write) {
            return refresh_on(connection, state, db, can_write, also, now, version, queries);
        };
        auto lost = access_.reading([&](storage::Database& db) { return run(db, !access_.reads_apart()); });
        if (!lost) lost = access_.leased([&](storage::Database& db) { return run(db, true); });
        if (*lost) return {};
    }
    connection.stale_tables.clear();
    connection.rerun_all = false;
    if (always || !queries.empty()) messages.push_back(protocol::transition(version, queries));
    return messages;
}

bool SyncService::due(const Connection& connection, std::int64_t id, const Subscription& subscription,
                      std::optional<std::int64_t> also) {
    return connection.rerun_all || id == also || intersects(subscription.reads, connection.stale_tables);
}

bool SyncService::due_queries_write(Connection& connection, storage::Database& db, std::optional<std::int64_t> also,
                                    std::int64_t now) {
    for (auto& [id, subscription] : connection.subscriptions) {
        if (subscription.refusal || !due(connection, id, subscription, also)) continue;
        const FunctionDef* def = registry_.find(subscription.function);
        if (def == nullptr || !def->writes_when_run) continue;
        CallContext context{.db = db, .user_id = connection.user, .now_ms = now, .time_zone = connection.time_zone};
        try {
            if (def->writes_when_run(context)) return true;
        } catch (const std::exception&) {
            return true;  // the query fails the same way when it runs, where it always ran
        }
    }
    return false;
}

std::optional<bool> SyncService::refresh_on(Connection& connection, UserState& state, storage::Database& db,
                                            bool can_write, std::optional<std::int64_t> also, std::int64_t now,
                                            std::int64_t& version, std::vector<std::string>& queries) {
    if (connection.recheck_user) {
        connection.recheck_user = false;
        if (connection.user && !user_exists(db, *connection.user)) {
            connection.lost_user = "Not authenticated: the account no longer exists";
        } else if (connection.holder && !session_open(db, *connection.holder)) {
            connection.lost_user = "Not authenticated: the session has ended";
        }
        if (connection.lost_user) return true;
    }
    std::set<std::string> query_writes;
    Transaction transaction(db, Transaction::Mode::read);
    // The version the commits announced here labels what is read now, which is at least as
    // new; the list answers patch from the rows those commits named. Only without one does
    // the refresh wait for the version to be read. Otherwise it is read with the first
    // query's round trip and looked at after the queries, so that a connection the server
    // dropped fails the refresh (which is tried again) rather than showing as the queries'
    // error.
    storage::Statement announced(db, "SELECT version FROM user_versions WHERE user_id = ?1");
    const bool probing = connection.user && state.version;
    if (probing) {
        version = *state.version;
        announced.bind(1, *connection.user).execute_later();
    } else if (connection.user) {
        version = user_version(db, *connection.user);
    }
    if (!can_write && due_queries_write(connection, db, also, now)) return std::nullopt;
    for (auto& [id, subscription] : connection.subscriptions) {
        if (!due(connection, id, subscription, also)) continue;
        const bool after_commit = !connection.rerun_all && id != also;
        if (auto update = run_query(connection, state, db, id, subscription, after_commit, version, now, query_writes))
            queries.push_back(std::move(*update));
    }
    if (probing) announced.step();
    if (query_writes.empty()) {
        transaction.commit_unwritten();
        // Nothing can have committed for the user meanwhile: its commits here take this lock.
        if (connection.user && !state.version) state.version = version;
        return false;
    }
    const std::int64_t made = access_.commit(db, transaction, connection.user, query_writes, {});
    // A query's writes are a commit of its user; the queries of no user write nothing.
    if (connection.user) changed_in(state, connection.user, query_writes, {}, made);
    return false;
}

std::optional<TokenHolder> SyncService::verify(storage::Database& db, const std::string& token) {
    if (verifier_ == nullptr) return std::nullopt;
    try {
        return verifier_->verify(db, token, now_ms());
    } catch (const std::exception& error) {
        log::error(std::string("token check failed: ") + error.what());
        return std::nullopt;
    }
}

bool SyncService::session_open(storage::Database& db, const TokenHolder& holder) {
    if (verifier_ == nullptr) return false;
    try {
        return verifier_->session_open(db, holder, now_ms());
    } catch (const std::exception& error) {
        log::error(std::string("session check failed: ") + error.what());
        return false;
    }
}

const FunctionDef& SyncService::resolve(const std::string& name, Kind kind,
                                        const std::optional<std::string>& user) const {
    const FunctionDef* def = registry_.find(name);
    if (def == nullptr)
        throw FunctionError(ErrorCode::unknown_function, "Unknown function: " + name, {{"function", name}});
    if (def->kind != kind)
        throw FunctionError(ErrorCode::wrong_kind,
                            name + " is not " + (kind == Kind::action ? "an " : "a ") + protocol::kind_name(kind),
                            {{"function", name}, {"kind", protocol::kind_name(def->kind)}});
    if (def->needs_session && !user) throw FunctionError(ErrorCode::not_authenticated, "Not authenticated");
    return *def;
}

std::optional<std::string> SyncService::run_query(Connection& connection, UserState& state, storage::Database& db,
                                                  std::int64_t query_id, Subscription& subscription, bool after_commit,
                                                  std::int64_t version, std::int64_t now,
                                                  std::set<std::string>& query_writes) {
    const auto written = [&](std::optional<Json> body) -> std::optional<std::string> {
        if (!body) return std::nullopt;
        return protocol::query_update(query_id, std::move(*body));
    };
    if (subscription.refusal) {
        subscription.reads.clear();
        return written(update_for_error(subscription.held, *subscription.refusal));
    }
    if (LiveList* live = live_list(connection, state, subscription)) {
        CallContext context{.db = db, .user_id = connection.user, .now_ms = now, .time_zone = connection.time_zone};
        std::optional<std::string> update;
        try {
            if (auto members = live->update(subscription.held, live->current(context, version)))
                update = protocol::query_update_from(query_id, *members);
        } catch (const FunctionError& error) {
            update = written(update_for_error(subscription.held, error_of(error)));
        } catch (const std::exception& error) {
            update = written(update_for_error(subscription.held, internal_error(subscription.function, error)));
        }
        subscription.reads = std::move(context.reads);
        query_writes.insert(context.writes.begin(), context.writes.end());
        return update;
    }
    const OutcomeCache::Outcome& outcome =
        outcome_of(connection, state, db, subscription, after_commit, now, query_writes);
    subscription.reads = outcome.reads;
    return written(outcome.failed ? update_for_error(subscription.held, outcome.body)
                                  : update_for_value(subscription.held, outcome.body));
}

LiveList* SyncService::live_list(Connection& connection, UserState& state, Subscription& subscription) {
    const FunctionDef* def = registry_.find(subscription.function);
    if (!connection.user || def == nullptr || def->kind != Kind::query || !def->list_patch) {
        subscription.live.reset();
        return nullptr;
    }
    std::string key =
        *connection.user + '\n' + connection.time_zone + '\n' + subscription.function + '\n' + subscription.args.dump();
    if (subscription.live && subscription.live_key == key) return subscription.live.get();
    auto& shared = state.live_lists[key];
    subscription.live = shared.lock();
    if (!subscription.live) {
        subscription.live = std::make_shared<LiveList>(*def, subscription.args);
        shared = subscription.live;
    }
    subscription.live_key = std::move(key);
    return subscription.live.get();
}

const OutcomeCache::Outcome& SyncService::outcome_of(Connection& connection, UserState& state, storage::Database& db,
                                                     const Subscription& subscription, bool shared, std::int64_t now,
                                                     std::set<std::string>& query_writes) {
    const std::string key =
        OutcomeCache::key_of(connection.user, connection.time_zone, subscription.function, subscription.args);
    if (const auto* made = state.outcomes.fresh(key, now); shared && made != nullptr) return *made;

    OutcomeCache::Outcome outcome{now, false, {}, {}};
    CallContext context{.db = db, .user_id = connection.user, .now_ms = now, .time_zone = connection.time_zone};
    bool keep = true;
    try {
        const FunctionDef& def = resolve(subscription.function, Kind::query, connection.user);
        outcome.body = def.handler(context, subscription.args);
    } catch (const FunctionError& error) {
        outcome = {now, true, error_of(error), {}};
    } catch (const std::exception& error) {
        outcome = {now, true, internal_error(subscription.function, error), {}};
        keep = false;  // the next subscription tries again
    }
    outcome.reads = std::move(context.reads);
    // A query may bring stored data up to date as time passes (recurring occurrences): such
    // writes commit with the re-run, as a commit of the user.
    query_writes.insert(context.writes.begin(), context.writes.end());
    return state.outcomes.keep(keep ? std::optional(key) : std::nullopt, std::move(outcome));
}

SyncService::Commit SyncService::mutate_locked(const FunctionDef& def, const std::optional<std::string>& user,
                                               const std::string& time_zone, const Json& args,
                                               const std::optional<MutationKey>& key) {
    return access_.leased([&](storage::Database& db) -> Commit {
        const std::int64_t now = now_ms();
        if (key && now - last_purge_ms_ >= kPurgeIntervalMs) purge_results(db, now);
        // A key sent again is found by its result's row, which the attempt cannot add: the
        // attempt rolls back and the first result is answered. So a first sending, by far the
        // most common, waits for no look-up before its statements.
        try {
            Transaction transaction(db, Transaction::Mode::write);
            // Another instance may be writing the same user's records; this waits for it, so
            // the handler reads what it committed.
            if (user) db.lock_user(*user);
            CallContext context{.db = db, .user_id = user, .now_ms = now, .time_zone = time_zone};
            Json value = def.handler(context, args);
            const std::int64_t version =
                access_.commit(db, transaction, user, context.writes, context.written_rows, [&] {
                    if (key) record_result(db, *key, user, value, now);
                });
            return {std::move(value), version, std::move(context.writes), std::move(context.written_rows)};
        } catch (const std::exception&) {
            if (!key) throw;
            auto first = recorded_result(db, *key, user);
            if (!first) throw;
            return {std::move(first->first), first->second, {}, {}};
        }
    });
}

SyncService::Commit SyncService::mutate_in(UserState& state, const FunctionDef& def,
                                           const std::optional<std::string>& user, const std::string& time_zone,
                                           const Json& args, const std::optional<MutationKey>& key) {
    Commit made = mutate_locked(def, user, time_zone, args, key);
    if (!made.tables.empty()) changed_in(state, user, made.tables, made.rows, made.version);
    return made;
}

void SyncService::purge_results(storage::Database& db, std::int64_t now) {
    last_purge_ms_ = now;
    try {
        forget_old_results(db, now);
    } catch (const storage::StorageError& error) {
        log::warn(std::string("cannot forget old mutation results: ") + error.what());
    }
}

void SyncService::receive(Connection& connection, std::string_view text) {
    auto message = protocol::parse(text);
    if (auto* connect = std::get_if<protocol::Connect>(&message)) {
        if (connection.connected)
            return refuse(connection, functions::error_body(ErrorCode::invalid_message, "Already connected"));
        try {
            functions::time_zone_named(connect->time_zone);
        } catch (const FunctionError&) {
            return refuse(connection,
                          functions::error_body(ErrorCode::invalid_message,
                                                "Invalid message: unknown time zone \"" + connect->time_zone + "\"",
                                                {{"field", "timeZone"}}));
        }
        connection.connected = true;
        in_state(connection, [&](UserState&) {
            connection.time_zone = connect->time_zone;
            connection.client_id = connect->client_id;
        });
        connection.outlet.send({protocol::connected()});
        return;
    }
    auto* refusal = std::get_if<protocol::Refusal>(&message);
    if (!connection.connected) {
        // A message that cannot be read says why (a malformed `connect` among them).
        const bool unreadable = refusal && !refusal->request_id && !refusal->query_id;
        return refuse(connection, unreadable
                                      ? refusal->error
                                      : functions::error_body(ErrorCode::invalid_message, "Send `connect` first"));
    }
    if (refusal) {
        if (refusal->request_id) {
            connection.outlet.send({protocol::call_failure(refusal->kind, *refusal->request_id, refusal->error)});
        } else if (refusal->query_id) {
            // A subscription that cannot run still holds its id: it answers its refusal until replaced.
            subscribe(connection, *refusal->query_id, {}, {}, refusal->error);
        } else {
            refuse(connection, refusal->error);
        }
        return;
    }
    std::visit(
        [&](auto& parsed) {
            using T = std::decay_t<decltype(parsed)>;
            if constexpr (std::is_same_v<T, protocol::Authenticate>) authenticate(connection, parsed.token);
            else if constexpr (std::is_same_v<T, protocol::Subscribe>)
                subscribe(connection, parsed.query_id, std::move(parsed.function), std::move(parsed.args),
                          std::nullopt);
            else if constexpr (std::is_same_v<T, protocol::Unsubscribe>)
                in_state(connection, [&](UserState&) { connection.subscriptions.erase(parsed.query_id); });
            else if constexpr (std::is_same_v<T, protocol::Call>) {
                if (parsed.kind == Kind::mutation) mutate(connection, parsed);
                else act(connection, std::move(parsed));
            }
        },
        message);
}

void SyncService::refuse(Connection& connection, const Json& error) {
    connection.outlet.send({protocol::error(error)});
}

void SyncService::authenticate(Connection& connection, const std::optional<std::string>& token) {
    const auto holder =
        token ? access_.reading([&](storage::Database& db) { return verify(db, *token); }) : std::nullopt;
    const bool changed = in_state(connection, [&](UserState&) {
        return (holder ? std::optional(holder->user_id) : std::nullopt) != connection.user;
    });
    set_user(connection, holder);
    auto messages = changed ? refreshed(connection, false, std::nullopt) : std::vector<std::string>{};
    std::optional<std::string> refusal;
    if (token && !holder) refusal = "Not authenticated: the token was refused";
    messages.push_back(protocol::auth(holder.has_value(), refusal));
    connection.outlet.send(std::move(messages));
}

void SyncService::subscribe(Connection& connection, std::int64_t query_id, std::string function, Json args,
                            std::optional<Json> refusal) {
    auto messages = in_state(connection, [&](UserState& state) {
        auto& subscriptions = connection.subscriptions;
        if (!subscriptions.count(query_id) && subscriptions.size() >= protocol::kMaxSubscriptions)
            refusal = functions::error_body(ErrorCode::limit_reached,
                                            "Too many subscriptions on one connection (at most " +
                                                std::to_string(protocol::kMaxSubscriptions) + ")",
                                            {{"limit", protocol::kMaxSubscriptions}, {"what", "subscriptions"}});
        auto& subscription = subscriptions[query_id];
        subscription = Subscription{std::move(function), std::move(args), std::move(refusal), {}, {}, {}, {}};
        auto answer = refresh_locked(connection, state, true, query_id);
        // Over the limit, the refusal is sent and the id is not kept.
        if (subscriptions.size() > protocol::kMaxSubscriptions) subscriptions.erase(query_id);
        return answer;
    });
    if (connection.lost_user) {
        auto more = after_lost_user(connection, true, query_id);
        messages.insert(messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    connection.outlet.send(std::move(messages));
}

void SyncService::mutate(Connection& connection, const protocol::Call& call) {
    std::optional<Commit> done;
    std::optional<std::set<std::string>> unowned;  // a commit of no user, for the other parts to hear
    auto messages = in_state(connection, [&](UserState& state) -> std::vector<std::string> {
        try {
            const FunctionDef& def = resolve(call.function, Kind::mutation, connection.user);
            std::optional<MutationKey> key;
            if (connection.client_id) key = MutationKey{*connection.client_id, call.request_id};
            done = mutate_in(state, def, connection.user, connection.time_zone, call.args, key);
            if (!connection.user && !done->tables.empty()) unowned = done->tables;
        } catch (const FunctionError& error) {
            return {protocol::call_failure(Kind::mutation, call.request_id, error_of(error))};
        } catch (const std::exception& error) {
            return {protocol::call_failure(Kind::mutation, call.request_id, internal_error(call.function, error))};
        }
        return {};
    });
    if (!done) {
        connection.outlet.send(std::move(messages));
        return;
    }
    if (unowned) tell_everyone(*unowned, connection.state.get());
    // The effect reaches this client's queries no later than the result. The mutation has
    // committed whatever happens next, so it is reported as done even if the re-run fails.
    try {
        messages = refreshed(connection, true, std::nullopt);
    } catch (const std::exception& error) {
        log::error(std::string("re-running the queries after ") + call.function + " failed: " + error.what());
    }
    messages.push_back(protocol::call_success(Kind::mutation, call.request_id, done->value, done->version));
    connection.outlet.send(std::move(messages));
    discard_retired(*connection.state);
}

void SyncService::discard_retired(UserState& state) {
    OutcomeCache::Outcomes retired;
    std::lock_guard lock(state.mutex);
    retired = state.outcomes.take_outdated();
    // Freed after the lock is released: `retired` was declared first, so it goes last.
}

void SyncService::act(Connection& connection, protocol::Call call) {
    if (connection.running_actions >= protocol::kMaxRunningActions) {
        connection.outlet.send({protocol::call_failure(
            Kind::action, call.request_id,
            functions::error_body(
                ErrorCode::limit_reached,
                "Too many actions running at once (at most " + std::to_string(protocol::kMaxRunningActions) + ")",
                {{"limit", protocol::kMaxRunningActions}, {"what", "runningActions"}}))});
        return;
    }
    const auto [user, time_zone] = in_state(connection, [&](UserState&) {
        return std::pair{connection.user, connection.time_zone};
    });
    const FunctionDef* def = nullptr;
    try {
        def = &resolve(call.function, Kind::action, user);
    } catch (const FunctionError& error) {
        connection.outlet.send({protocol::call_failure(Kind::action, call.request_id, error_of(error))});
        return;
    }
    ++connection.running_actions;
    // The outlet keeps the socket alive until the answer has been posted back to it.
    Outlet outlet = connection.outlet;
    Connection* target = &connection;
    boost::asio::post(actions_, [this, def, call = std::move(call), user, time_zone, outlet, target] {
        CallContext context{.db = access_.unguarded(), .user_id = user, .now_ms = now_ms(), .time_zone = time_zone};
        context.run_mutation = [&](const std::string& name, const Json& args) {
            const auto state = state_of(user);
            std::optional<std::set<std::string>> unowned;
            Json value;
            {
                std::lock_guard lock(state->mutex);
                Commit made =
                    mutate_in(*state, resolve(name, Kind::mutation, user), user, time_zone, args, std::nullopt);
                if (!user && !made.tables.empty()) unowned = std::move(made.tables);
                value = std::move(made.value);
            }
            if (unowned) tell_everyone(*unowned, state.get());
            return value;
        };
        std::string answer;
        try {
            answer = protocol::call_success(Kind::action, call.request_id, def->handler(context, call.args), 0);
        } catch (const FunctionError& error) {
            answer = protocol::call_failure(Kind::action, call.request_id, error_of(error));
        } catch (const std::exception& error) {
            answer = protocol::call_failure(Kind::action, call.request_id, internal_error(call.function, error));
        }
        // Posted after the refreshes that the action's mutations posted, so it arrives after them.
        outlet.post([target, answer = std::move(answer)]() mutable {
            --target->running_actions;
            target->outlet.send({std::move(answer)});
        });
    });
}

}  // namespace moradune::server::sync
