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
using functions::FunctionDef;
using functions::ErrorCode;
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
    std::set<std::string> reads;         // tables its last run read
    HeldResult held;
    std::shared_ptr<LiveList> live;      // the shared answer of a list query
    std::string live_key;                // whose query, user and zone
};

class Connection {
public:
    explicit Connection(Outlet outlet) : outlet(std::move(outlet)) {}

    Outlet outlet;
    // On the socket's strand only.
    bool connected = false;
    std::size_t running_actions = 0;
    // Under the database lock.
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
    : access_(access), registry_(registry), verifier_(verifier), actions_(kActionThreads) {}

SyncService::~SyncService() { stop_actions(); }

void SyncService::stop_actions() {
    actions_.stop();
    actions_.join();
}

std::shared_ptr<Connection> SyncService::open(Outlet outlet) {
    auto connection = std::make_shared<Connection>(std::move(outlet));
    access_.locked([&](storage::Database&) { connections_.insert(connection.get()); });
    return connection;
}

void SyncService::close(Connection& connection) {
    access_.locked([&](storage::Database&) {
        set_user(connection, std::nullopt);
        connection.closed = true;
        connections_.erase(&connection);
    });
}

bool SyncService::engaged(Connection& connection) {
    return access_.locked([&](storage::Database&) {
        if (connection.user) return true;
        return std::any_of(connection.subscriptions.begin(), connection.subscriptions.end(), [&](const auto& entry) {
            const auto* def = registry_.find(entry.second.function);
            return def != nullptr && def->kind == Kind::query && !def->needs_session;
        });
    });
}

void SyncService::set_user(Connection& connection, std::optional<TokenHolder> holder) {
    connection.holder = holder;
    std::optional<std::string> user;
    if (holder) user = holder->user_id;
    if (connection.user == user) return;
    if (connection.user) {
        auto& mine = by_user_[*connection.user];
        mine.erase(&connection);
        if (mine.empty()) by_user_.erase(*connection.user);
    }
    if (user && !connection.closed) by_user_[*user].insert(&connection);
    connection.user = std::move(user);
    connection.rerun_all = true;  // every result may differ for another user
    connection.recheck_user = false;
}

void SyncService::committed(const std::optional<std::string>& user_id, const std::set<std::string>& tables) {
    changed(user_id, tables, {}, std::nullopt);
}

void SyncService::changed(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                          const WrittenRows& rows, std::optional<std::int64_t> version) {
    const auto tell = [&](std::unordered_map<std::string, std::weak_ptr<LiveList>>& lists,
                          std::optional<std::int64_t> made) {
        for (auto it = lists.begin(); it != lists.end();) {
            if (auto live = it->second.lock()) {
                live->written(tables, rows, made);
                ++it;
            } else {
                it = lists.erase(it);
            }
        }
    };
    if (user_id) {
        if (const auto it = live_lists_.find(*user_id); it != live_lists_.end()) {
            // A commit that deleted the user made no version.
            tell(it->second, version == 0 ? std::nullopt : version);
            if (it->second.empty()) live_lists_.erase(it);
        }
    } else {
        for (auto& [user, lists] : live_lists_) tell(lists, std::nullopt);  // records of no user: no version
    }
    outcomes_.outdate();
    const auto touch = [&](Connection* connection) {
        // Deleting an account names its user; ending a sign-in session names none.
        bool stale = connection->user && ((user_id && tables.count("users") != 0) || tables.count("auth_sessions") != 0);
        if (stale) connection->recheck_user = true;
        for (const auto& [id, subscription] : connection->subscriptions) {
            if (intersects(subscription.reads, tables)) {
                connection->stale_tables.insert(tables.begin(), tables.end());
                stale = true;
                break;
            }
        }
        if (!stale || connection->refresh_posted) return;
        connection->refresh_posted = true;
        // The posted work holds the socket, and the socket owns the connection.
        connection->outlet.post([this, connection] { refresh(*connection); });
    };
    if (user_id) {
        if (const auto it = by_user_.find(*user_id); it != by_user_.end())
            for (Connection* connection : it->second) touch(connection);
    } else {
        for (Connection* connection : connections_) touch(connection);
    }
}

void SyncService::missed() {
    outcomes_.outdate();
    for (auto& [user, lists] : live_lists_)
        for (auto& [key, list] : lists)
            if (auto live = list.lock()) live->outdate();
    for (Connection* connection : connections_) {
        connection->rerun_all = true;  // only the results that differ are sent
        connection->recheck_user = connection->user.has_value();
        if (connection->refresh_posted) continue;
        connection->refresh_posted = true;
        connection->outlet.post([this, connection] { refresh(*connection); });
    }
}

void SyncService::refresh(Connection& connection) {
    std::vector<std::string> messages;
    try {
        messages = access_.locked([&](storage::Database& db) {
            auto answer = refresh_locked(connection, db, false, std::nullopt);
            connection.refresh_failures = 0;
            return answer;
        });
    } catch (const std::exception& error) {
        log::error(std::string("re-running the queries failed: ") + error.what());
        // What was stale stays stale, so another try re-runs the same.
        access_.locked([&](storage::Database&) {
            if (++connection.refresh_failures > kRefreshAttempts || connection.refresh_posted || connection.closed) return;
            connection.refresh_posted = true;
            connection.outlet.post([this, target = &connection] { refresh(*target); });
        });
        return;
    }
    if (!messages.empty()) connection.outlet.send(std::move(messages));
}

std::vector<std::string> SyncService::refresh_locked(Connection& connection, storage::Database& db, bool always,
                                                     std::optional<std::int64_t> also) {
    connection.refresh_posted = false;
    std::vector<std::string> messages;
    std::optional<std::string> lost_user;
    if (connection.recheck_user) {
        connection.recheck_user = false;
        if (connection.user && !user_exists(db, *connection.user)) {
            lost_user = "Not authenticated: the account no longer exists";
            set_user(connection, std::nullopt);
        } else if (connection.holder && !session_open(db, *connection.holder)) {
            lost_user = "Not authenticated: the session has ended";
            set_user(connection, std::nullopt);
        }
    }

    query_writes_.clear();
    Transaction transaction(db, Transaction::Mode::read);
    const std::int64_t version = connection.user ? user_version(db, *connection.user) : 0;
    std::vector<std::string> queries;
    for (auto& [id, subscription] : connection.subscriptions) {
        const bool rerun = !connection.rerun_all && id != also;
        if (rerun && !intersects(subscription.reads, connection.stale_tables)) continue;
        if (auto update = run_query(connection, db, id, subscription, rerun, version)) queries.push_back(std::move(*update));
    }
    connection.stale_tables.clear();
    connection.rerun_all = false;
    if (query_writes_.empty()) {
        transaction.commit();
    } else {
        const auto written = std::move(query_writes_);
        query_writes_.clear();
        access_.publish_commit(db, connection.user, written);
        transaction.commit();
        committed(connection.user, written);
    }

    if (always || !queries.empty()) messages.push_back(protocol::transition(version, queries));
    if (lost_user) messages.push_back(protocol::auth(connection.user.has_value(), lost_user));
    return messages;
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

const FunctionDef& SyncService::resolve(const std::string& name, Kind kind, const std::optional<std::string>& user) const {
    const FunctionDef* def = registry_.find(name);
    if (def == nullptr) throw FunctionError(ErrorCode::unknown_function, "Unknown function: " + name, {{"function", name}});
    if (def->kind != kind)
        throw FunctionError(ErrorCode::wrong_kind, name + " is not " + (kind == Kind::action ? "an " : "a ") + protocol::kind_name(kind),
                            {{"function", name}, {"kind", protocol::kind_name(def->kind)}});
    if (def->needs_session && !user) throw FunctionError(ErrorCode::not_authenticated, "Not authenticated");
    return *def;
}

std::optional<std::string> SyncService::run_query(Connection& connection, storage::Database& db,
                                                  std::int64_t query_id, Subscription& subscription,
                                                  bool after_commit, std::int64_t version) {
    const auto written = [&](std::optional<Json> body) -> std::optional<std::string> {
        if (!body) return std::nullopt;
        return protocol::query_update(query_id, std::move(*body));
    };
    if (subscription.refusal) {
        subscription.reads.clear();
        return written(update_for_error(subscription.held, *subscription.refusal));
    }
    if (LiveList* live = live_list(connection, subscription)) {
        CallContext context{.db = db, .user_id = connection.user, .now_ms = now_ms(), .time_zone = connection.time_zone};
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
        query_writes_.insert(context.writes.begin(), context.writes.end());
        return update;
    }
    const OutcomeCache::Outcome& outcome = outcome_of(connection, db, subscription, after_commit);
    subscription.reads = outcome.reads;
    return written(outcome.failed ? update_for_error(subscription.held, outcome.body)
                                  : update_for_value(subscription.held, outcome.body));
}

LiveList* SyncService::live_list(Connection& connection, Subscription& subscription) {
    const FunctionDef* def = registry_.find(subscription.function);
    if (!connection.user || def == nullptr || def->kind != Kind::query || !def->list_patch) {
        subscription.live.reset();
        return nullptr;
    }
    std::string key = *connection.user + '\n' + connection.time_zone + '\n' + subscription.function + '\n' +
                      subscription.args.dump();
    if (subscription.live && subscription.live_key == key) return subscription.live.get();
    auto& shared = live_lists_[*connection.user][key];
    subscription.live = shared.lock();
    if (!subscription.live) {
        subscription.live = std::make_shared<LiveList>(*def, subscription.args);
        shared = subscription.live;
    }
    subscription.live_key = std::move(key);
    return subscription.live.get();
}

const OutcomeCache::Outcome& SyncService::outcome_of(Connection& connection, storage::Database& db,
                                                     const Subscription& subscription, bool shared) {
    const std::int64_t now = now_ms();
    const std::string key =
        OutcomeCache::key_of(connection.user, connection.time_zone, subscription.function, subscription.args);
    if (const auto* made = outcomes_.fresh(key, now); shared && made != nullptr) return *made;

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
    query_writes_.insert(context.writes.begin(), context.writes.end());
    return outcomes_.keep(keep ? std::optional(key) : std::nullopt, std::move(outcome));
}

std::pair<Json, std::int64_t> SyncService::mutate_locked(storage::Database& db, const FunctionDef& def,
                                                         const std::optional<std::string>& user,
                                                         const std::string& time_zone, const Json& args,
                                                         const std::optional<MutationKey>& key) {
    const std::int64_t now = now_ms();
    if (key && now - last_purge_ms_ >= kPurgeIntervalMs) purge_results(db, now);
    Transaction transaction(db, Transaction::Mode::write);
    // Another instance may be writing the same user's records; this waits for it, so the
    // handler reads what it committed.
    if (user) db.lock_user(*user);
    if (key) {
        if (auto first = recorded_result(db, *key, user)) return std::move(*first);
    }
    CallContext context{.db = db, .user_id = user, .now_ms = now, .time_zone = time_zone};
    Json value = def.handler(context, args);
    const std::int64_t version = access_.publish_commit(db, user, context.writes);
    if (key) record_result(db, *key, user, value, version, now);
    transaction.commit();
    changed(user, context.writes, context.written_rows, version);
    return {std::move(value), version};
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
        access_.locked([&](storage::Database&) {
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
        return refuse(connection, unreadable ? refusal->error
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
                subscribe(connection, parsed.query_id, std::move(parsed.function), std::move(parsed.args), std::nullopt);
            else if constexpr (std::is_same_v<T, protocol::Unsubscribe>)
                access_.locked([&](storage::Database&) { connection.subscriptions.erase(parsed.query_id); });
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
    auto messages = access_.locked([&](storage::Database& db) {
        const auto holder = token ? verify(db, *token) : std::nullopt;
        const bool changed = (holder ? std::optional(holder->user_id) : std::nullopt) != connection.user;
        set_user(connection, holder);
        auto answer = changed ? refresh_locked(connection, db, false, std::nullopt) : std::vector<std::string>{};
        std::optional<std::string> refusal;
        if (token && !holder) refusal = "Not authenticated: the token was refused";
        answer.push_back(protocol::auth(holder.has_value(), refusal));
        return answer;
    });
    connection.outlet.send(std::move(messages));
}

void SyncService::subscribe(Connection& connection, std::int64_t query_id, std::string function, Json args,
                            std::optional<Json> refusal) {
    auto messages = access_.locked([&](storage::Database& db) {
        auto& subscriptions = connection.subscriptions;
        if (!subscriptions.count(query_id) && subscriptions.size() >= protocol::kMaxSubscriptions)
            refusal = functions::error_body(ErrorCode::limit_reached,
                                            "Too many subscriptions on one connection (at most " +
                                                std::to_string(protocol::kMaxSubscriptions) + ")",
                                            {{"limit", protocol::kMaxSubscriptions}, {"what", "subscriptions"}});
        auto& subscription = subscriptions[query_id];
        subscription = Subscription{std::move(function), std::move(args), std::move(refusal), {}, {}, {}, {}};
        auto answer = refresh_locked(connection, db, true, query_id);
        // Over the limit, the refusal is sent and the id is not kept.
        if (subscriptions.size() > protocol::kMaxSubscriptions) subscriptions.erase(query_id);
        return answer;
    });
    connection.outlet.send(std::move(messages));
}

void SyncService::mutate(Connection& connection, const protocol::Call& call) {
    auto messages = access_.locked([&](storage::Database& db) {
        std::pair<Json, std::int64_t> done;
        try {
            const FunctionDef& def = resolve(call.function, Kind::mutation, connection.user);
            std::optional<MutationKey> key;
            if (connection.client_id) key = MutationKey{*connection.client_id, call.request_id};
            done = mutate_locked(db, def, connection.user, connection.time_zone, call.args, key);
        } catch (const FunctionError& error) {
            return std::vector{protocol::call_failure(Kind::mutation, call.request_id, error_of(error))};
        } catch (const std::exception& error) {
            return std::vector{protocol::call_failure(Kind::mutation, call.request_id, internal_error(call.function, error))};
        }
        // The effect reaches this client's queries no later than the result. The mutation has
        // committed whatever happens next, so it is reported as done even if the re-run fails.
        std::vector<std::string> answer;
        try {
            answer = refresh_locked(connection, db, true, std::nullopt);
        } catch (const std::exception& error) {
            log::error(std::string("re-running the queries after ") + call.function + " failed: " + error.what());
        }
        answer.push_back(protocol::call_success(Kind::mutation, call.request_id, done.first, done.second));
        return answer;
    });
    connection.outlet.send(std::move(messages));
    discard_retired();
}

void SyncService::discard_retired() {
    OutcomeCache::Outcomes retired;
    access_.locked([&](storage::Database&) { retired = outcomes_.take_outdated(); });
}

void SyncService::act(Connection& connection, protocol::Call call) {
    if (connection.running_actions >= protocol::kMaxRunningActions) {
        connection.outlet.send({protocol::call_failure(
            Kind::action, call.request_id,
            functions::error_body(ErrorCode::limit_reached,
                                  "Too many actions running at once (at most " +
                                      std::to_string(protocol::kMaxRunningActions) + ")",
                                  {{"limit", protocol::kMaxRunningActions}, {"what", "runningActions"}}))});
        return;
    }
    const auto [user, time_zone] = access_.locked(
        [&](storage::Database&) { return std::pair{connection.user, connection.time_zone}; });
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
            return access_.locked([&](storage::Database& db) {
                return mutate_locked(db, resolve(name, Kind::mutation, user), user, time_zone, args, std::nullopt).first;
            });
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
