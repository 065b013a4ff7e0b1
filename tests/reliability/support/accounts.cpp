/*
 * Makes users with a session each directly in the database and keeps their claims and the signing
 * key, from which token then issues a new token on each call without going back to the database.
 */
#include "accounts.hpp"

#include "auth/store.hpp"

#include <chrono>

namespace moradune::testing::reliability {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Accounts::Accounts(const TestDatabase& database, std::size_t count, const std::string& name) {
    const auto db = database.open();
    for (std::size_t i = 0; i < count; ++i) {
        const auto id =
            server::auth::create_user(*db, {{}, name + std::to_string(i) + "@example.com", {}, {}}, now_ms());
        // Tokens die with the session they came from; this one outlasts any soak.
        const auto session = server::auth::create_session(*db, id, now_ms());
        // The position here is the user index that id and token take.
        claims_.push_back({id, server::auth::session_id_of(session.token)});
    }
    key_.emplace(server::auth::load_or_create_signing_key(*db));
}

std::string Accounts::token(std::size_t user) const {
    return server::auth::issue_backend_token(*key_, claims_.at(user), now_ms()).token;
}

}  // namespace moradune::testing::reliability
