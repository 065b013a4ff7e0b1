#pragma once
// The sync service's question to the authentication service: whose is this backend token?

#include <cstdint>
#include <optional>
#include <string>

namespace moradune::server::storage {
class Database;
}

namespace moradune::server::sync {

// Who a token was issued to, and by which sign-in session.
struct TokenHolder {
    std::string user_id;
    std::string session_id;
    bool operator==(const TokenHolder&) const = default;
};

// Both calls come with a connection of the pool leased (see sync/database_access.hpp): use
// `db`, the connection the caller holds, never lease another. Neither throws for any input.
class TokenVerifier {
public:
    virtual ~TokenVerifier() = default;
    // The holder of a valid, unexpired backend token whose session is open; none otherwise.
    virtual std::optional<TokenHolder> verify(storage::Database& db, const std::string& token, std::int64_t now_ms) = 0;
    // Whether the session a verified token came from is still open (not signed out, not
    // expired, its user not deleted).
    virtual bool session_open(storage::Database& db, const TokenHolder& holder, std::int64_t now_ms) = 0;
};

}  // namespace moradune::server::sync
