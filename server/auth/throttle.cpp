/*
 * Counts failures per key in auth_attempts and turns a count into a refusal or a wait.
 * is_throttled, after_failure and slowdown_wait_ms work on plain values, and the storage functions
 * load and save the row around them. record_failure reads and writes in separate statements, so
 * overlapping attempts need hold_attempts first, in the same transaction.
 */
#include "auth/throttle.hpp"

#include "storage/database.hpp"
#include "storage/statement.hpp"

#include <algorithm>
#include <cctype>

namespace moradune::server::auth {

bool is_throttled(const std::optional<AttemptWindow>& window, const ThrottleRule& rule, std::int64_t now_ms) {
    // No window means no failures. Under kPairRule, five failures in a window begun at 0 block up
    // to 899,999, and an attempt at 900,000 may go.
    return window && window->failures >= rule.max_failures && now_ms < window->started_ms + rule.window_ms;
}

AttemptWindow after_failure(const std::optional<AttemptWindow>& window, std::int64_t window_ms, std::int64_t now_ms) {
    // The window is fixed at its first failure, and later ones raise the count without moving its
    // start.
    if (!window || now_ms >= window->started_ms + window_ms) return {1, now_ms, now_ms};
    return {window->failures + 1, window->started_ms, now_ms};
}

std::int64_t slowdown_wait_ms(const std::optional<AttemptWindow>& window, const SlowdownRule& rule,
                              std::int64_t now_ms) {
    if (!window || now_ms >= window->started_ms + rule.window_ms || window->failures < rule.free_failures) return 0;
    // Under kAccountRule the fifth failure waits 1 second, the eighth 8 seconds, and the
    // fourteenth would wait 512 but is held to 300. Capping the doublings at 30 keeps the shift
    // from overflowing 64 bits.
    const auto doublings = std::min(window->failures - rule.free_failures, 30);
    const auto wait = std::min(rule.longest_wait_ms, rule.first_wait_ms << doublings);
    // The wait runs from the last failure, so time already passed is taken off.
    return std::max<std::int64_t>(0, window->last_failure_ms + wait - now_ms);
}

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string account_key(const std::string& email) { return "account:" + lower(email); }
std::string pair_key(const std::string& email, const std::string& ip) { return "pair:" + lower(email) + " " + ip; }
std::string address_key(const std::string& ip) { return "address:" + ip; }
std::string sign_up_key(const std::string& ip) { return "sign-up:" + ip; }
std::string sign_up_total_key() { return "sign-up:*"; }

void hold_attempts(storage::Database& db, const std::string& key, std::int64_t now_ms) {
    // An upsert locks the row, made now when there is none, whichever way it goes.
    storage::Statement hold(db,
                            "INSERT INTO auth_attempts (key, failures, window_start) VALUES (?1, 0, ?2) "
                            "ON CONFLICT (key) DO UPDATE SET failures = auth_attempts.failures");
    // A row made here has zero failures and blocks nothing, but its window starts now.
    hold.bind(1, key).bind(2, now_ms);
    hold.step();
}

std::optional<AttemptWindow> load_attempts(storage::Database& db, const std::string& key) {
    storage::Statement query(db, "SELECT failures, window_start, last_failure FROM auth_attempts WHERE key = ?1");
    query.bind(1, key);
    if (!query.step()) return std::nullopt;
    return AttemptWindow{static_cast<int>(query.column_int64(0)), query.column_int64(1), query.column_int64(2)};
}

void record_failure(storage::Database& db, const std::string& key, std::int64_t window_ms, std::int64_t now_ms) {
    const auto next = after_failure(load_attempts(db, key), window_ms, now_ms);
    storage::Statement upsert(db,
                              "INSERT INTO auth_attempts (key, failures, window_start, last_failure) "
                              "VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT (key) DO UPDATE SET failures = excluded.failures, "
                              "window_start = excluded.window_start, last_failure = excluded.last_failure");
    upsert.bind(1, key)
        .bind(2, static_cast<std::int64_t>(next.failures))
        .bind(3, next.started_ms)
        .bind(4, next.last_failure_ms);
    upsert.step();
}

void clear_attempts(storage::Database& db, const std::string& key) {
    storage::Statement remove(db, "DELETE FROM auth_attempts WHERE key = ?1");
    remove.bind(1, key);
    remove.step();
}

void withdraw_failure(storage::Database& db, const std::string& key) {
    // The guard keeps the count from going below zero. The window's start and last failure stay as
    // they were.
    storage::Statement update(db, "UPDATE auth_attempts SET failures = failures - 1 WHERE key = ?1 AND failures > 0");
    update.bind(1, key);
    update.step();
}

}  // namespace moradune::server::auth
