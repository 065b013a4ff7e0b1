/*
 * Reads and writes the sign-in records through the connection it is given, and keeps no state
 * between calls. Rows that belong to a token, challenge or state are found by its digest. A
 * desktop sign-in lives in one auth_challenges row: note_challenge creates it, complete_challenge
 * attaches a user and a token, one_time_token_for hands the token out and redeem_one_time_token
 * spends it. A provider sign-in is saved once and taken out once. Expiry is judged against the
 * now_ms of the caller, in milliseconds.
 */
#include "auth/store.hpp"

#include "auth/encoding.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"

#include <algorithm>
#include <cctype>

namespace moradune::server::auth {
namespace {

using storage::Statement;

// Challenges are remembered for a day, so that a replayed link finds its challenge spent.
constexpr std::int64_t kChallengeMemoryMs = 24LL * 60 * 60 * 1000;

// Each kind of secret has its own label. Rows are found by comparing digests, so a lookup must use
// the same label as the write did.
std::string session_digest(const std::string& token) { return secret_digest(token, "moradune session"); }
std::string challenge_digest(const std::string& challenge) { return secret_digest(challenge, "moradune challenge"); }
std::string ott_digest(const std::string& token) { return secret_digest(token, "moradune one-time token"); }
std::string state_digest(const std::string& state) { return secret_digest(state, "moradune provider state"); }

// The one-time token follows from the challenge, which only the desktop program and the
// browser know, and a stored salt; so the token itself is never stored.
std::string one_time_token(const std::string& challenge, const std::string& salt) {
    // The same challenge and salt give the same value each time. That lets one_time_token_for
    // rebuild the token whose digest complete_challenge stored in ott_hash.
    return secret_digest(challenge + "." + salt, "moradune one-time token value");
}

// Reads columns by position, so a query passed in must select id, email, name and image_url in
// that order, as kUserColumns and session_user do. No row becomes none.
std::optional<UserRow> user_from(Statement& query) {
    if (!query.step()) return std::nullopt;
    return UserRow{query.column_text(0), query.column_text(1), query.column_text(2), query.column_text(3)};
}

// COALESCE turns the NULLs that create_user stores for an unknown name or image back into empty
// strings. The trailing space lets callers append their WHERE clause.
constexpr const char* kUserColumns = "SELECT id, email, COALESCE(name, ''), COALESCE(image_url, '') FROM users ";

// Asks the connection, not the statement, so it must follow the update with no other write in
// between.
bool changed_one(storage::Database& db) { return db.changes() == 1; }

}  // namespace

std::optional<UserRow> find_user(storage::Database& db, const std::string& id) {
    Statement query(db, std::string(kUserColumns) + "WHERE id = ?1");
    query.bind(1, id);
    return user_from(query);
}

std::optional<UserRow> find_user_by_email(storage::Database& db, const std::string& email) {
    Statement query(db, std::string(kUserColumns) + "WHERE email = ?1");
    query.bind(1, email);
    return user_from(query);
}

bool user_exists(storage::Database& db, const std::string& id) {
    Statement query(db, "SELECT 1 FROM users WHERE id = ?1");
    query.bind(1, id);
    return query.step();
}

// The id is made here and user.id is ignored. An empty name or image URL is stored as NULL.
std::string create_user(storage::Database& db, const UserRow& user, std::int64_t now_ms) {
    auto id = storage::new_id();
    Statement insert(db,
                     "INSERT INTO users (id, email, name, image_url, created_at) "
                     "VALUES (?1, ?2, NULLIF(?3, ''), NULLIF(?4, ''), ?5)");
    insert.bind(1, id).bind(2, user.email).bind(3, user.name).bind(4, user.image_url).bind(5, now_ms);
    insert.step();
    return id;
}

void delete_user(storage::Database& db, const std::string& id) {
    Statement remove(db, "DELETE FROM users WHERE id = ?1");
    remove.bind(1, id);
    remove.step();
}

// None means the account has no password record, as when it was only ever linked to a provider.
std::optional<std::string> password_hash_of(storage::Database& db, const std::string& user_id) {
    Statement query(db, "SELECT password_hash FROM auth_credentials WHERE user_id = ?1");
    query.bind(1, user_id);
    if (!query.step()) return std::nullopt;
    return query.column_text(0);
}

void set_password_hash(storage::Database& db, const std::string& user_id, const std::string& hash,
                       std::int64_t now_ms) {
    // A later password replaces only the hash, so created_at keeps the time of the first one.
    Statement upsert(db,
                     "INSERT INTO auth_credentials (user_id, password_hash, created_at) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (user_id) DO UPDATE SET password_hash = excluded.password_hash");
    upsert.bind(1, user_id).bind(2, hash).bind(3, now_ms);
    upsert.step();
}

std::optional<std::string> user_of_identity(storage::Database& db, const std::string& provider,
                                            const std::string& subject) {
    Statement query(db, "SELECT user_id FROM auth_identities WHERE provider = ?1 AND subject = ?2");
    query.bind(1, provider).bind(2, subject);
    if (!query.step()) return std::nullopt;
    return query.column_text(0);
}

void link_identity(storage::Database& db, const std::string& provider, const std::string& subject,
                   const std::string& user_id, std::int64_t now_ms) {
    // There is no conflict clause, so an existing link is not moved to another user here.
    Statement insert(db,
                     "INSERT INTO auth_identities (provider, subject, user_id, created_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, provider).bind(2, subject).bind(3, user_id).bind(4, now_ms);
    insert.step();
}

std::vector<std::string> linked_methods(storage::Database& db, const std::string& user_id) {
    // DISTINCT folds two accounts at the same provider into one entry. The union sits in a
    // subquery because the ORDER BY of a union cannot sort by an expression such as this CASE.
    // Providers without a rank of their own come last, by name.
    Statement query(db,
                    "SELECT method FROM ("
                    "  SELECT DISTINCT provider AS method FROM auth_identities WHERE user_id = ?1"
                    "  UNION SELECT 'credential' FROM auth_credentials WHERE user_id = ?1) AS methods "
                    "ORDER BY CASE method WHEN 'google' THEN 0 WHEN 'apple' THEN 1 WHEN 'credential' THEN 2 "
                    "ELSE 3 END, method");
    query.bind(1, user_id);
    std::vector<std::string> methods;
    while (query.step()) methods.push_back(query.column_text(0));
    return methods;
}

NewSession create_session(storage::Database& db, const std::string& user_id, std::int64_t now_ms) {
    // The token itself leaves only through the return value. The row gets its digest, so a lost
    // token cannot be read back from the table.
    NewSession session{storage::random_token(32), now_ms + kSessionLifetimeMs};
    Statement insert(db,
                     "INSERT INTO auth_sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, session_digest(session.token)).bind(2, user_id).bind(3, now_ms).bind(4, session.expires_at_ms);
    insert.step();
    return session;
}

std::optional<UserRow> session_user(storage::Database& db, const std::string& token, std::int64_t now_ms) {
    // The comparison is strict: a session whose expires_at equals now_ms is already over, which
    // agrees with the <= in purge_expired. The join also yields no row when the user is gone.
    Statement query(db,
                    "SELECT u.id, u.email, COALESCE(u.name, ''), COALESCE(u.image_url, '') "
                    "FROM auth_sessions s JOIN users u ON u.id = s.user_id "
                    "WHERE s.token_hash = ?1 AND s.expires_at > ?2");
    query.bind(1, session_digest(token)).bind(2, now_ms);
    return user_from(query);
}

void end_session(storage::Database& db, const std::string& token) {
    Statement remove(db, "DELETE FROM auth_sessions WHERE token_hash = ?1");
    remove.bind(1, session_digest(token));
    remove.step();
}

std::string session_id_of(const std::string& token) { return session_digest(token); }

bool session_alive(storage::Database& db, const std::string& session_id, const std::string& user_id,
                   std::int64_t now_ms) {
    // session_id is already a digest from session_id_of and is bound as it is. A raw token passed
    // here would match nothing.
    Statement query(db, "SELECT 1 FROM auth_sessions WHERE token_hash = ?1 AND user_id = ?2 AND expires_at > ?3");
    query.bind(1, session_id).bind(2, user_id).bind(3, now_ms);
    return query.step();
}

ChallengeState note_challenge(storage::Database& db, const std::string& challenge, std::int64_t now_ms) {
    const auto digest = challenge_digest(challenge);
    // DO NOTHING keeps the first created_at, so showing a challenge again does not extend its
    // time. It also means the row exists for the query below, whose step is therefore not checked.
    Statement insert(db,
                     "INSERT INTO auth_challenges (challenge_hash, created_at) VALUES (?1, ?2) "
                     "ON CONFLICT (challenge_hash) DO NOTHING");
    insert.bind(1, digest).bind(2, now_ms);
    insert.step();
    Statement query(db, "SELECT created_at, completed_at IS NOT NULL FROM auth_challenges WHERE challenge_hash = ?1");
    query.bind(1, digest);
    query.step();
    // Completion is tested before age, so a completed challenge never turns into an expired one.
    // Otherwise, one first seen at 1,000,000 is open up to 1,299,999 and expired from 1,300,000
    // on.
    if (query.column_int64(1) != 0) return ChallengeState::completed;
    return now_ms < query.column_int64(0) + kChallengeLifetimeMs ? ChallengeState::open : ChallengeState::expired;
}

bool complete_challenge(storage::Database& db, const std::string& challenge, const std::string& user_id,
                        std::int64_t now_ms) {
    // This also records a challenge that has not been seen before, which then counts as open.
    if (note_challenge(db, challenge, now_ms) != ChallengeState::open) return false;
    const auto salt = storage::random_token(16);
    // The test for completed_at is repeated inside the update. If two calls both saw the challenge
    // open, the second changes no row and answers false, so the first user and salt stay in place.
    Statement update(db,
                     "UPDATE auth_challenges SET user_id = ?2, completed_at = ?3, ott_salt = ?4, ott_hash = ?5 "
                     "WHERE challenge_hash = ?1 AND completed_at IS NULL");
    update.bind(1, challenge_digest(challenge))
        .bind(2, user_id)
        .bind(3, now_ms)
        .bind(4, salt)
        .bind(5, ott_digest(one_time_token(challenge, salt)));
    update.step();
    return changed_one(db);
}

std::optional<std::string> one_time_token_for(storage::Database& db, const std::string& challenge,
                                              std::int64_t now_ms) {
    // The salt test leaves out challenges that note_wrong_code ended, since those have
    // completed_at but no salt. Asking does not spend the token: repeated calls give the same one
    // until it is spent or five minutes have passed since completion.
    Statement query(db,
                    "SELECT ott_salt FROM auth_challenges WHERE challenge_hash = ?1 AND completed_at IS NOT NULL "
                    "AND ott_salt IS NOT NULL AND ott_spent = 0 AND completed_at > ?2");
    query.bind(1, challenge_digest(challenge)).bind(2, now_ms - kOneTimeTokenLifetimeMs);
    if (!query.step()) return std::nullopt;
    return one_time_token(challenge, query.column_text(0));
}

std::optional<std::string> redeem_one_time_token(storage::Database& db, const std::string& token, std::int64_t now_ms) {
    // Checking and spending happen in one statement, so of two calls with the same token only one
    // gets the user back.
    Statement query(db,
                    "UPDATE auth_challenges SET ott_spent = 1 WHERE ott_hash = ?1 AND ott_spent = 0 "
                    "AND completed_at > ?2 RETURNING user_id");
    query.bind(1, ott_digest(token)).bind(2, now_ms - kOneTimeTokenLifetimeMs);
    if (!query.step()) return std::nullopt;
    auto user = query.column_text(0);
    // Runs the statement to its end. The user was copied out first, because stepping on leaves the
    // row behind.
    while (query.step()) {
    }
    return user;
}

bool consume_challenge(storage::Database& db, const std::string& challenge) {
    // Finds the row by challenge, for a caller that does not hold the token. With ott_spent set,
    // neither one_time_token_for nor redeem_one_time_token answers for it any more.
    Statement update(db,
                     "UPDATE auth_challenges SET ott_spent = 1 WHERE challenge_hash = ?1 "
                     "AND completed_at IS NOT NULL AND ott_spent = 0");
    update.bind(1, challenge_digest(challenge));
    update.step();
    return changed_one(db);
}

bool note_wrong_code(storage::Database& db, const std::string& challenge) {
    // The database does the counting and returns the new value, so wrong codes arriving together
    // each get their own number. An unknown or already completed challenge returns no row, and the
    // answer is false.
    Statement count(db,
                    "UPDATE auth_challenges SET code_failures = code_failures + 1 "
                    "WHERE challenge_hash = ?1 AND completed_at IS NULL RETURNING code_failures");
    count.bind(1, challenge_digest(challenge));
    if (!count.step()) return false;
    const auto failures = count.column_int64(0);
    while (count.step()) {
    }
    // With a limit of 3, the first and second wrong code return here and the third goes on. Once
    // completed_at is set, note_challenge answers completed and complete_challenge refuses.
    if (failures < kMaxCodeFailures) return false;
    // Ended like a completed challenge, but with no user and no token behind it.
    Statement end(db, "UPDATE auth_challenges SET completed_at = created_at WHERE challenge_hash = ?1");
    end.bind(1, challenge_digest(challenge));
    end.step();
    return true;
}

namespace {

// The line break keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc". Lower-casing makes the spelling of the address irrelevant.
std::string device_digest(const std::string& email, const std::string& device) {
    std::string lower = email;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return secret_digest(lower + "\n" + device, "moradune known device");
}

}  // namespace

void remember_device(storage::Database& db, const std::string& email, const std::string& device, std::int64_t now_ms) {
    // Each call moves last_seen forward, so the ninety days run from the latest one and not from
    // the first.
    Statement upsert(db,
                     "INSERT INTO auth_known_devices (digest, last_seen) VALUES (?1, ?2) "
                     "ON CONFLICT (digest) DO UPDATE SET last_seen = excluded.last_seen");
    upsert.bind(1, device_digest(email, device)).bind(2, now_ms);
    upsert.step();
}

bool is_known_device(storage::Database& db, const std::string& email, const std::string& device, std::int64_t now_ms) {
    Statement query(db, "SELECT 1 FROM auth_known_devices WHERE digest = ?1 AND last_seen > ?2");
    query.bind(1, device_digest(email, device)).bind(2, now_ms - kKnownDeviceLifetimeMs);
    return query.step();
}

void save_provider_flow(storage::Database& db, const std::string& state, const ProviderFlow& flow,
                        std::int64_t now_ms) {
    // The state is stored only as a digest, while the fields of the flow are written as given
    // because take_provider_flow has to return them.
    Statement insert(db,
                     "INSERT INTO auth_provider_flows (state_hash, provider, challenge, browser_hash, nonce, "
                     "code_verifier, redirect_uri, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, state_digest(state))
        .bind(2, flow.provider)
        .bind(3, flow.challenge)
        .bind(4, flow.browser_digest)
        .bind(5, flow.nonce)
        .bind(6, flow.code_verifier)
        .bind(7, flow.redirect_uri)
        .bind(8, now_ms);
    insert.step();
}

std::optional<ProviderFlow> take_provider_flow(storage::Database& db, const std::string& state, std::int64_t now_ms) {
    // Deleting and reading in one statement makes the state single use: a second answer with the
    // same state finds no row.
    Statement take(db,
                   "DELETE FROM auth_provider_flows WHERE state_hash = ?1 RETURNING provider, challenge, "
                   "browser_hash, nonce, code_verifier, redirect_uri, created_at");
    take.bind(1, state_digest(state));
    if (!take.step()) return std::nullopt;
    ProviderFlow flow{take.column_text(0), take.column_text(1), take.column_text(2),
                      take.column_text(3), take.column_text(4), take.column_text(5)};
    // Must be read before the loop below steps past the row. Age is judged after the delete, so an
    // expired flow is removed as well, though the caller gets none.
    const bool fresh = now_ms < take.column_int64(6) + kProviderFlowLifetimeMs;
    while (take.step()) {
    }
    if (!fresh) return std::nullopt;
    return flow;
}

void purge_expired(storage::Database& db, std::int64_t now_ms) {
    Statement sessions(db, "DELETE FROM auth_sessions WHERE expires_at <= ?1");
    sessions.bind(1, now_ms);
    sessions.step();
    // Goes by created_at, completed or not. Five minutes to complete and five more for the token
    // end long before the day is over, so no usable token is lost.
    Statement challenges(db, "DELETE FROM auth_challenges WHERE created_at <= ?1");
    challenges.bind(1, now_ms - kChallengeMemoryMs);
    challenges.step();
    Statement flows(db, "DELETE FROM auth_provider_flows WHERE created_at <= ?1");
    flows.bind(1, now_ms - kProviderFlowLifetimeMs);
    flows.step();
    // A day is the longest window among the throttle rules, that of kAccountRule, so a row removed
    // here has passed its window under each of them.
    Statement attempts(db, "DELETE FROM auth_attempts WHERE window_start <= ?1");
    attempts.bind(1, now_ms - 24LL * 60 * 60 * 1000);
    attempts.step();
    Statement devices(db, "DELETE FROM auth_known_devices WHERE last_seen <= ?1");
    devices.bind(1, now_ms - kKnownDeviceLifetimeMs);
    devices.step();
}

}  // namespace moradune::server::auth
