#pragma once
// The authentication service's records: accounts, their sign-in methods, sessions, desktop
// sign-in challenges and provider sign-ins in progress. Callers hold a leased connection and
// the transaction; these functions only read and write rows. Secrets (session tokens,
// one-time tokens, challenges) are stored as digests, never as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moradune::server::storage {
class Database;
}

namespace moradune::server::auth {

inline constexpr std::int64_t kSessionLifetimeMs = 30LL * 24 * 60 * 60 * 1000;
inline constexpr std::int64_t kChallengeLifetimeMs = 5 * 60 * 1000;
inline constexpr std::int64_t kOneTimeTokenLifetimeMs = 5 * 60 * 1000;
inline constexpr std::int64_t kProviderFlowLifetimeMs = 10 * 60 * 1000;

struct UserRow {
    std::string id;
    std::string email;
    std::string name;       // empty when unknown
    std::string image_url;  // empty when unknown
};

std::optional<UserRow> find_user(storage::Database& db, const std::string& id);
std::optional<UserRow> find_user_by_email(storage::Database& db, const std::string& email);
bool user_exists(storage::Database& db, const std::string& id);
std::string create_user(storage::Database& db, const UserRow& user, std::int64_t now_ms);  // answers the new id
// Every record of the user goes with it (the user-owned tables cascade).
void delete_user(storage::Database& db, const std::string& id);

std::optional<std::string> password_hash_of(storage::Database& db, const std::string& user_id);
void set_password_hash(storage::Database& db, const std::string& user_id, const std::string& hash, std::int64_t now_ms);

// Accounts at a provider ("google", "apple"), by the provider's subject identifier.
std::optional<std::string> user_of_identity(storage::Database& db, const std::string& provider,
                                            const std::string& subject);
void link_identity(storage::Database& db, const std::string& provider, const std::string& subject,
                   const std::string& user_id, std::int64_t now_ms);
// "google", "apple", "credential", those the account has, in that order.
std::vector<std::string> linked_methods(storage::Database& db, const std::string& user_id);

struct NewSession {
    std::string token;
    std::int64_t expires_at_ms = 0;
};
NewSession create_session(storage::Database& db, const std::string& user_id, std::int64_t now_ms);
std::optional<UserRow> session_user(storage::Database& db, const std::string& token, std::int64_t now_ms);
void end_session(storage::Database& db, const std::string& token);
// The name a session goes by in its backend tokens: the digest it is stored under, which
// does not lead back to the token.
std::string session_id_of(const std::string& token);
// Whether the session named `session_id` is the user's and has neither ended nor expired.
bool session_alive(storage::Database& db, const std::string& session_id, const std::string& user_id,
                   std::int64_t now_ms);

enum class ChallengeState { open, completed, expired };
// Records the first sight of a challenge (its five minutes start then) and answers its state.
ChallengeState note_challenge(storage::Database& db, const std::string& challenge, std::int64_t now_ms);
// Completes an open challenge for the user; false when it was completed before or expired.
bool complete_challenge(storage::Database& db, const std::string& challenge, const std::string& user_id,
                        std::int64_t now_ms);
// The one-time token of a completed challenge while it is unspent and fresh.
std::optional<std::string> one_time_token_for(storage::Database& db, const std::string& challenge, std::int64_t now_ms);
// Spends a one-time token; answers its user, or none when it is unknown, spent or expired.
std::optional<std::string> redeem_one_time_token(storage::Database& db, const std::string& token, std::int64_t now_ms);
// Spends the challenge's token; false when there was nothing to spend.
bool consume_challenge(storage::Database& db, const std::string& challenge);

// Wrong confirmation codes that end a challenge.
inline constexpr int kMaxCodeFailures = 3;
// Counts a wrong confirmation code for an open challenge; the last one allowed ends it (it
// can then be neither completed nor answered with a token). True when it ended.
bool note_wrong_code(storage::Database& db, const std::string& challenge);

// Devices (browsers, by a long-lived cookie) that signed in to an account; the account's
// own slowdown after failures elsewhere does not reach them.
inline constexpr std::int64_t kKnownDeviceLifetimeMs = 90LL * 24 * 60 * 60 * 1000;
void remember_device(storage::Database& db, const std::string& email, const std::string& device, std::int64_t now_ms);
bool is_known_device(storage::Database& db, const std::string& email, const std::string& device, std::int64_t now_ms);

// A provider sign-in between the redirect to the provider and its answer.
struct ProviderFlow {
    std::string provider;
    std::string challenge;
    std::string browser_digest;  // binds the answer to the browser that started it
    std::string nonce;
    std::string code_verifier;
    std::string redirect_uri;
};
void save_provider_flow(storage::Database& db, const std::string& state, const ProviderFlow& flow, std::int64_t now_ms);
// Takes the flow out (single use); none when unknown or expired.
std::optional<ProviderFlow> take_provider_flow(storage::Database& db, const std::string& state, std::int64_t now_ms);

// Drops expired sessions, flows, old challenges and passed throttle windows.
void purge_expired(storage::Database& db, std::int64_t now_ms);

}  // namespace moradune::server::auth
