/*
 * Stores the answers of mutations under client id and request id, looks them up when a request is
 * repeated, and purges them by age. The user is stored with each answer and compared on lookup, so
 * a key serves only the account that first used it.
 */
#include "sync/mutation_results.hpp"

#include "functions/errors.hpp"
#include "storage/statement.hpp"

namespace moradune::server::sync {

std::optional<std::pair<nlohmann::json, std::int64_t>> recorded_result(storage::Database& db, const MutationKey& key,
                                                                       const std::optional<std::string>& user) {
    storage::Statement query(
        db, "SELECT user_id, value, version FROM mutation_results WHERE client_id = ?1 AND request_id = ?2");
    query.bind(1, key.client_id).bind(2, key.request_id);
    if (!query.step()) return std::nullopt;
    // A null user_id reads back as no user, which matches only a caller without one.
    const std::optional<std::string> owner =
        query.column_is_null(0) ? std::nullopt : std::optional(query.column_text(0));
    if (owner != user)
        functions::refuse_conflict("requestIdTaken", "This request id was already used by another account");
    return std::pair{nlohmann::json::parse(query.column_text(1)), query.column_int64(2)};
}

void record_result(storage::Database& db, const MutationKey& key, const std::optional<std::string>& user,
                   const nlohmann::json& value, std::int64_t now) {
    // ?3 stands in two places but is bound once. When it is null the inner select finds no row,
    // and coalesce stores version 0.
    storage::Statement insert(
        db,
        "INSERT INTO mutation_results (client_id, request_id, user_id, value, version, created_at) "
        "VALUES (?1, ?2, ?3, ?4, coalesce((SELECT version FROM user_versions WHERE user_id = ?3), 0), ?5)");
    insert.bind(1, key.client_id).bind(2, key.request_id).bind(5, now);
    if (user) insert.bind(3, *user);
    else insert.bind_null(3);
    // Invalid UTF-8 is written as a replacement character, where the default would throw.
    insert.bind(4, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    insert.execute_later();
}

void forget_old_results(storage::Database& db, std::int64_t now) {
    storage::Statement purge(db, "DELETE FROM mutation_results WHERE created_at < ?1");
    // A result exactly as old as the lifetime is still kept.
    purge.bind(1, now - kMutationResultLifetimeMs);
    purge.step();
}

}  // namespace moradune::server::sync
