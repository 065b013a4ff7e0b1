#pragma once
// The mutation_results table: the first result of every mutation sent with a key, so that a
// client that sends it again after a reconnect is answered with it instead of a second run.

#include "storage/database.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace moradune::server::sync {

// A mutation's lasting identity: the client's id and its request id. A mutation sent again
// with a key that committed is answered with its first result and not run again.
struct MutationKey {
    std::string client_id;
    std::int64_t request_id = 0;
};

// How long a result is kept for a client that reconnects.
inline constexpr std::int64_t kMutationResultLifetimeMs = 7 * 24 * 3600 * 1000LL;

// The first result and version of the mutation with this key, when it committed; a key that
// another account used is refused as a conflict ("requestIdTaken").
std::optional<std::pair<nlohmann::json, std::int64_t>> recorded_result(storage::Database& db, const MutationKey& key,
                                                                       const std::optional<std::string>& user);

// Inside the mutation's own transaction, so that the result is kept exactly when it commits,
// after the user's version has risen: the result keeps the version it reached. Runs later
// where the storage can (a failure surfaces at the commit).
void record_result(storage::Database& db, const MutationKey& key, const std::optional<std::string>& user,
                   const nlohmann::json& value, std::int64_t now);

// Deletes the results older than kMutationResultLifetimeMs.
void forget_old_results(storage::Database& db, std::int64_t now);

}  // namespace moradune::server::sync
