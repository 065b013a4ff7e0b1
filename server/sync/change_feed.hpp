#pragma once
// Commits announce themselves here; the sync service re-runs the subscriptions that read
// what was written. Writers outside the sync socket (the authentication service's HTTP
// pages) announce through the same feed, so their effects reach live queries at once.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace moradune::server::sync {

// For each table whose written rows are all known, their ids.
using WrittenRows = std::map<std::string, std::set<std::string>>;

class ChangeFeed {
public:
    virtual ~ChangeFeed() = default;
    // Called after the transaction has committed. `user_id` is the user whose records
    // changed, or none for records that belong to no user yet (sign-in challenges):
    // those re-run every subscription that read one of `tables`. `rows` names every row the
    // commit wrote of some of them. `version` is the user's version the commit made, when known.
    virtual void committed(const std::optional<std::string>& user_id, const std::set<std::string>& tables,
                           const WrittenRows& rows, std::optional<std::int64_t> version) = 0;
    // Commits may have gone by unannounced (another instance's, while the connection that
    // hears of them was lost): every subscription re-runs.
    virtual void missed() = 0;
};

}  // namespace moradune::server::sync
