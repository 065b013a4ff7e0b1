/*
 * Keeps recent query outcomes in one map and moves them to a second when a commit outdates them,
 * from which the caller takes them to free.
 */
#include "sync/outcome_cache.hpp"

namespace moradune::server::sync {

std::string OutcomeCache::key_of(const std::optional<std::string>& user, const std::string& time_zone,
                                 const std::string& function, const nlohmann::json& args) {
    return user.value_or("") + '\n' + time_zone + '\n' + function + '\n' + args.dump();
}

const OutcomeCache::Outcome* OutcomeCache::fresh(const std::string& key, std::int64_t now) const {
    const auto it = current_.find(key);
    if (it == current_.end() || now - it->second.at_ms > kLifetimeMs) return nullptr;
    return &it->second;
}

const OutcomeCache::Outcome& OutcomeCache::keep(const std::optional<std::string>& key, Outcome outcome) {
    // A full cache is emptied whole, which also ends references returned earlier.
    if (current_.size() >= kMaxOutcomes) current_.clear();
    // Every real key holds line breaks, so the empty one is nobody's.
    auto& stored = current_[key.value_or(std::string())];
    stored = std::move(outcome);
    return stored;
}

void OutcomeCache::outdate() {
    // If the last outdated set was not taken yet, the current outcomes are freed here, so
    // set-aside results do not pile up.
    if (outdated_.empty()) outdated_.swap(current_);
    else current_.clear();
}

OutcomeCache::Outcomes OutcomeCache::take_outdated() {
    Outcomes taken;
    taken.swap(outdated_);
    return taken;
}

}  // namespace moradune::server::sync
