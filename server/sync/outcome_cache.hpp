#pragma once
// The outcomes of queries, shared between the subscriptions (of any connection) that ask the
// same of the same data: same user, zone, function and arguments, since the last commit.
// Not thread-safe: the sync service keeps one per user, under that user's lock.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace moradune::server::sync {

class OutcomeCache {
public:
    // One query's answer (its value or its error body) and the tables it read.
    struct Outcome {
        std::int64_t at_ms = 0;
        bool failed = false;
        nlohmann::json body;
        std::set<std::string> reads;
    };
    using Outcomes = std::unordered_map<std::string, Outcome>;

    // An outcome serves for at most this long (queries may depend on the time).
    static constexpr std::int64_t kLifetimeMs = 1000;
    static constexpr std::size_t kMaxOutcomes = 16;

    static std::string key_of(const std::optional<std::string>& user, const std::string& time_zone,
                              const std::string& function, const nlohmann::json& args);

    // The outcome kept under `key` that is still young enough at `now`, if any.
    const Outcome* fresh(const std::string& key, std::int64_t now) const;
    // Keeps the outcome for the others asking the same; with no key (an outcome that must not
    // serve others), only until the next one is kept. The reference lives as long.
    const Outcome& keep(const std::optional<std::string>& key, Outcome outcome);

    // A commit outdated every outcome. They are set aside, not freed: freeing large results
    // waits until the answers are out (take_outdated).
    void outdate();
    // The outcomes set aside, for the caller to free outside the lock.
    Outcomes take_outdated();

private:
    Outcomes current_;
    Outcomes outdated_;
};

}  // namespace moradune::server::sync
