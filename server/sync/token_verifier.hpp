#pragma once
// The sync service's question to the authentication service: whose is this backend token?

#include <cstdint>
#include <optional>
#include <string>

namespace moradune::server::sync {

class TokenVerifier {
public:
    virtual ~TokenVerifier() = default;
    // The user id of a valid, unexpired backend token whose user still exists; none otherwise.
    // Called with the database lock held (see sync/database_access.hpp): use the database
    // directly, never take the lock again. Must not throw for any input.
    virtual std::optional<std::string> verify(const std::string& token, std::int64_t now_ms) = 0;
};

}  // namespace moradune::server::sync
