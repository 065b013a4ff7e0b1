#pragma once
// How many failed sign-ins an account or an address may have before it has to wait.
// The rule is pure; the counts live in the table auth_attempts.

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

inline constexpr ThrottleRule kAccountRule{5, 15 * 60 * 1000};
inline constexpr ThrottleRule kAddressRule{20, 15 * 60 * 1000};

// Failures counted since the window began.
struct AttemptWindow {
    int failures = 0;
    std::int64_t started_ms = 0;
};

// True while the window is full and has not yet passed.
bool is_throttled(const std::optional<AttemptWindow>& window, const ThrottleRule& rule, std::int64_t now_ms);
// The window after one more failure (a passed window starts again).
AttemptWindow after_failure(const std::optional<AttemptWindow>& window, const ThrottleRule& rule, std::int64_t now_ms);

// Keys: "account:" and the lower-case address, or "address:" and the client's IP address.
std::string account_key(const std::string& email);
std::string address_key(const std::string& ip);

// Holds the key's count until the transaction ends, so that attempts made at the same time
// (on any instance) take turns between reading it and raising it.
void hold_attempts(storage::Database& db, const std::string& key, std::int64_t now_ms);
std::optional<AttemptWindow> load_attempts(storage::Database& db, const std::string& key);
void record_failure(storage::Database& db, const std::string& key, const ThrottleRule& rule, std::int64_t now_ms);
void clear_attempts(storage::Database& db, const std::string& key);
// Takes back one failure recorded for an attempt that then succeeded.
void withdraw_failure(storage::Database& db, const std::string& key);

}  // namespace moradune::server::auth
