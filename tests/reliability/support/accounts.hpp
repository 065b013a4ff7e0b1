#pragma once
// Users made in the test database before the daemon first starts, and backend tokens for
// them signed with the key the daemon keeps in the same database (made here first), fresh
// at every call so that a long soak outlives none of them.

#include "auth/backend_token.hpp"
#include "test_storage.hpp"

#include <optional>
#include <string>
#include <vector>

namespace moradune::testing::reliability {

class Accounts {
public:
    // With the daemon not running: a SQLite file has one process at a time.
    Accounts(const TestDatabase& database, std::size_t count, const std::string& name);

    std::size_t size() const { return claims_.size(); }
    const std::string& id(std::size_t user) const { return claims_.at(user).user_id; }
    std::string token(std::size_t user) const;

private:
    std::vector<server::auth::BackendTokenClaims> claims_;
    std::optional<server::auth::SigningKey> key_;
};

std::int64_t now_ms();

}  // namespace moradune::testing::reliability
