#pragma once
// A list query's answer for one user and zone, held once for every subscription asking the
// same, and brought up to date from what commits wrote: when every written row of the list's
// table is named, only those rows are read again and put in their places; otherwise (other
// tables it reads, too many rows, rows written elsewhere) the query runs whole. Either way
// the answer is exactly what a whole run would give.
//
// Not thread-safe: the sync service uses it under its user's lock.

#include "functions/registry.hpp"
#include "sync/change_feed.hpp"
#include "sync/result_diff.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace moradune::server::sync {

class LiveList {
public:
    // Beyond this many rows written since the last answer, a whole run is cheaper.
    static constexpr std::size_t kMaxPatchedRows = 200;

    // `def` has a list patch; it outlives the list. `chunk` is the answers' chunk length.
    LiveList(const functions::FunctionDef& def, functions::Json args, std::size_t chunk = ListSnapshot::kChunk);

    // A commit of the user wrote `tables`; `rows` names every row it wrote of some of them.
    // `version` is the user's version it made, when known.
    void written(const std::set<std::string>& tables, const WrittenRows& rows, std::optional<std::int64_t> version);
    // Anything may have changed.
    void outdate() { whole_ = true; }
    // Whether the answer depends on one of `tables`.
    bool reads_any(const std::set<std::string>& tables) const;

    // The answer as of `context` (the user, zone and time it names) at the user's `version`
    // read in the same transaction, whose reads and writes are this run's. A version this list
    // was not told of (a commit elsewhere, not yet announced) makes a whole run. A refusal is
    // thrown as the function's FunctionError; any other failure leaves the next call to run whole.
    std::shared_ptr<const ListSnapshot> current(functions::CallContext& context, std::int64_t version);
    // The answer when current() would answer it without reading (at `version`, at `now`);
    // none when it needs the data.
    std::shared_ptr<const ListSnapshot> answer_at(std::int64_t version, std::int64_t now) const;
    // The tables the answer read.
    const std::set<std::string>& reads() const noexcept { return reads_; }

    // update_for_list from `held` to `answer`, made once for every subscription that held the
    // same answer before: with many documents of one user open, a commit costs one diff.
    std::optional<std::string> update(HeldResult& held, std::shared_ptr<const ListSnapshot> answer);

private:
    // Whether only a whole run can answer at `version` and `now`.
    bool outdated(std::int64_t version, std::int64_t now) const;
    void run_whole(functions::CallContext& context);
    // False when only a whole run can answer. `steady` as ListPatch::rows has it.
    bool patch(functions::CallContext& context, const std::vector<std::string>& ids, bool steady);
    std::shared_ptr<const ListItem> item_of(const functions::Json& record) const;
    // Notes an item of the answer being made.
    void held(const std::shared_ptr<const ListItem>& item);
    void settle(std::shared_ptr<const ListSnapshot> answer, std::int64_t now);

    const functions::FunctionDef& def_;
    const functions::ListPatch& patch_;
    functions::Json args_;
    std::size_t chunk_;
    std::shared_ptr<const ListSnapshot> answer_;
    bool whole_ = true;              // the next answer needs a whole run
    std::set<std::string> pending_;  // rows written since the answer
    std::set<std::string> reads_;    // tables the answer read
    std::int64_t answered_at_ = 0;
    std::int64_t steady_until_ = 0;  // from then on, time may have changed the answer
    std::int64_t version_ = 0;       // the user's version the answer and pending_ stand at
    // The answer's items by id (each key views its own item's id).
    std::unordered_map<std::string_view, std::shared_ptr<const ListItem>> by_id_;
    // No item's last instant is earlier (some may be later, once their items have gone).
    std::optional<std::int64_t> first_leaving_;
    // The last update made between two answers, for the next subscription going the same way.
    std::weak_ptr<const ListSnapshot> updated_from_;
    std::weak_ptr<const ListSnapshot> updated_to_;
    std::optional<std::string> last_update_;
};

}  // namespace moradune::server::sync
