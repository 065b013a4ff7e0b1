#pragma once
// How many failed sign-ins (and sign-ups) may come before the next one has to wait. The
// rules are pure; the counts live in the table auth_attempts.
//
// Failures are counted three ways. One account from one address: a few, then that pair
// waits out its window. One account from anywhere: a few, then each further attempt from a
// device the owner has not signed in on waits longer than the one before (never a lock that
// a stranger can put on someone else). One address: as many as a household may need.

#include <cstdint>
#include <optional>
#include <string>

namespace moradune::server::storage {
class Database;
}

namespace moradune::server::auth {

struct ThrottleRule {
    int max_failures = 0;
    std::int64_t window_ms = 0;
};

inline constexpr ThrottleRule kPairRule{5, 15 * 60 * 1000};
inline constexpr ThrottleRule kAddressRule{20, 15 * 60 * 1000};
// Sign-ups that reach the password hashing, per address and in all.
inline constexpr ThrottleRule kSignUpAddressRule{10, 60 * 60 * 1000};
inline constexpr ThrottleRule kSignUpTotalRule{600, 60 * 60 * 1000};

// The account's slowdown: free failures, then a wait after the last failure that doubles
// with each further one, up to a ceiling.
struct SlowdownRule {
    int free_failures = 0;
    std::int64_t window_ms = 0;
    std::int64_t first_wait_ms = 0;
    std::int64_t longest_wait_ms = 0;
};
inline constexpr SlowdownRule kAccountRule{5, 24LL * 60 * 60 * 1000, 1000, 5 * 60 * 1000};

// Failures counted since the window began.
struct AttemptWindow {
    int failures = 0;
    std::int64_t started_ms = 0;
    std::int64_t last_failure_ms = 0;
};

// True while the window is full and has not yet passed.
bool is_throttled(const std::optional<AttemptWindow>& window, const ThrottleRule& rule, std::int64_t now_ms);
// The window after one more failure (a passed window starts again).
AttemptWindow after_failure(const std::optional<AttemptWindow>& window, std::int64_t window_ms, std::int64_t now_ms);
// How long the next attempt must still wait under the slowdown; 0 when it may go now.
std::int64_t slowdown_wait_ms(const std::optional<AttemptWindow>& window, const SlowdownRule& rule,
                              std::int64_t now_ms);

// Keys: "account:" and the lower-case address, "pair:" with both, "address:" and the
// client's IP address, "sign-up:" with the address, or "sign-up:*" for all of them.
std::string account_key(const std::string& email);
std::string pair_key(const std::string& email, const std::string& ip);
std::string address_key(const std::string& ip);
std::string sign_up_key(const std::string& ip);
std::string sign_up_total_key();

// Holds the key's count until the transaction ends, so that attempts made at the same time
// (on any instance) take turns between reading it and raising it.
void hold_attempts(storage::Database& db, const std::string& key, std::int64_t now_ms);
std::optional<AttemptWindow> load_attempts(storage::Database& db, const std::string& key);
void record_failure(storage::Database& db, const std::string& key, std::int64_t window_ms, std::int64_t now_ms);
void clear_attempts(storage::Database& db, const std::string& key);
// Takes back one failure recorded for an attempt that then succeeded.
void withdraw_failure(storage::Database& db, const std::string& key);

}  // namespace moradune::server::auth
