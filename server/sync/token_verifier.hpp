#pragma once
// The sync service's question to the authentication service: whose is this backend token?

#include <cstdint>
#include <optional>
#include <string>

namespace moradune::server::storage {
class Database;
}

namespace moradune::server::sync {

class TokenVerifier {
public:
    virtual ~TokenVerifier() = default;
    // The user id of a valid, unexpired backend token whose user still exists; none otherwise.
    // Called with the database lock held (see sync/database_access.hpp): use `db`, the
    // connection the caller holds, never take the lock again. Must not throw for any input.
    virtual std::optional<std::string> verify(storage::Database& db, const std::string& token, std::int64_t now_ms) = 0;
};

}  // namespace moradune::server::sync
