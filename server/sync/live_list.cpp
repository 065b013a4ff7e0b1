/*
 * Keeps one query's answer up to date with as little reading as it can. written gathers the ids of
 * changed rows or marks the answer for a whole run; current then returns the held answer, patches
 * a copy of it, or calls the query's handler. Both ways of making an answer end in settle, which
 * clears what written gathered. update turns the step from one answer to the next into a message
 * and remembers the last one.
 */
#include "sync/live_list.hpp"

#include <algorithm>
#include <stdexcept>

namespace moradune::server::sync {

using functions::CallContext;
using functions::Json;

namespace {

// patch finds places by binary search in this order, so the handler must return its records sorted
// the same way.
bool comes_before(const ListItem& a, const ListItem& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.id < b.id;
}

}  // namespace

LiveList::LiveList(const functions::FunctionDef& def, Json args, std::size_t chunk)
    : def_(def), patch_(*def.list_patch), args_(std::move(args)), chunk_(chunk) {}

void LiveList::written(const std::set<std::string>& tables, const WrittenRows& rows,
                       std::optional<std::int64_t> version) {
    if (version) {
        if (*version <= version_) return;  // read already by the answer (heard late, from elsewhere)
        // version_ moves one step at a time: at 7, a commit 8 is taken, while a 9 leaves it at 7
        // and asks for a whole run. A commit without a version leaves it alone but still adds its
        // rows below.
        if (*version == version_ + 1) version_ = *version;
        else whole_ = true;  // a commit in between went unheard
    }
    for (const std::string& table : tables) {
        if (!reads_.count(table)) continue;
        const auto named = rows.find(table);
        if (table != patch_.table || named == rows.end()) {
            whole_ = true;
            continue;
        }
        pending_.insert(named->second.begin(), named->second.end());
        if (pending_.size() > kMaxPatchedRows) whole_ = true;
    }
    // A whole run reads everything again, so the gathered ids are no longer needed.
    if (whole_) pending_.clear();
}

bool LiveList::reads_any(const std::set<std::string>& tables) const {
    return std::any_of(tables.begin(), tables.end(),
                       [&](const std::string& table) { return reads_.count(table) != 0; });
}

bool LiveList::outdated(std::int64_t version, std::int64_t now) const {
    // A clock set back could bring back records that left: only a whole run finds them.
    return whole_ || !answer_ || now < answered_at_ || version != version_;
}

std::shared_ptr<const ListSnapshot> LiveList::answer_at(std::int64_t version, std::int64_t now) const {
    // A record still belongs at its last instant, hence `>`, while steady_until_ is itself the
    // first moment of doubt, hence `>=`.
    const bool leaving = (first_leaving_ && now > *first_leaving_) || now >= steady_until_;
    return outdated(version, now) || leaving || !pending_.empty() ? nullptr : answer_;
}

std::shared_ptr<const ListSnapshot> LiveList::current(CallContext& context, std::int64_t version) {
    const std::int64_t now = context.now_ms;
    if (auto answer = answer_at(version, now)) {
        // Nothing is read on this path, so the caller is given the tables the held answer was made
        // from.
        context.reads.insert(reads_.begin(), reads_.end());
        return answer;
    }
    // Worked out before whole_ is set below, because outdated reads that flag.
    const bool whole = outdated(version, now);
    const bool steady = now < steady_until_;
    // A throw halfway through patch can leave by_id_ and first_leaving_ partly changed. With the
    // flag still set, the next call rebuilds both.
    whole_ = true;  // until an answer is made
    if (whole || !patch(context, std::vector<std::string>(pending_.begin(), pending_.end()), steady))
        run_whole(context);
    version_ = version;
    return answer_;
}

std::optional<std::string> LiveList::update(HeldResult& held, std::shared_ptr<const ListSnapshot> answer) {
    // A copy taken before `held` changes, since it is noted below as the start of this update.
    const std::shared_ptr<const ListSnapshot> from = held.kind == HeldResult::Kind::records ? held.list : nullptr;
    // A weak pointer to a freed answer locks to null and `from` is not null here, so a new answer
    // at a reused address cannot be mistaken for the old one.
    if (from && from != answer && from == updated_from_.lock() && answer == updated_to_.lock()) {
        held = {HeldResult::Kind::records, 0, {}, {}, std::move(answer)};
        return last_update_;
    }
    auto made = update_for_list(held, answer);
    if (from && from != answer) {
        updated_from_ = from;
        updated_to_ = answer;
        last_update_ = made;
    }
    return made;
}

void LiveList::run_whole(CallContext& context) {
    Json value = def_.handler(context, args_);
    if (!is_record_list(value)) throw std::logic_error(def_.name + " answered something other than a record list");
    std::vector<ListSnapshot::Item> items;
    items.reserve(value.size());
    for (const Json& record : value) items.push_back(item_of(record));
    // held adds with emplace, which keeps an entry already there, so old items must go first or
    // they would hide the new versions.
    by_id_.clear();
    first_leaving_.reset();
    for (const auto& item : items) held(item);
    // Replaced here, while patch only adds to it: a patch may read fewer tables than the answer
    // depends on.
    reads_ = context.reads;
    settle(std::make_shared<const ListSnapshot>(items, chunk_), context.now_ms);
}

bool LiveList::patch(CallContext& context, const std::vector<std::string>& ids, bool steady) {
    std::optional<Json> rows = patch_.rows(context, args_, ids, steady);
    // Nothing has been changed at this point, so current can go on to a whole run.
    if (!rows) return false;
    std::vector<ListSnapshot::Item> fresh;
    fresh.reserve(rows->size());
    for (Json& record : *rows) {
        const auto id = record.find("_id");
        if (!record.is_object() || id == record.end() || !id->is_string())
            throw std::logic_error(def_.name + " re-read a record without an id");
        fresh.push_back(item_of(record));
    }

    // Each written row leaves its place (found by its order) and its fresh version, when it
    // still belongs, takes the place its order gives it: a few moves in the chunks they fall
    // in, the others shared with the answer before.
    const auto place = [](const ListSnapshot& items, const ListItem& item) {
        return items.partition_point([&](const ListItem& other) { return comes_before(other, item); });
    };
    const auto take_out = [&](ListSnapshot& items, ListSnapshot::Item item) {  // a copy: it outlives its erasing
        const std::size_t at = place(items, *item);
        // Compares pointers, not contents: the item at that place must be the very one by_id_
        // holds.
        if (at == items.size() || items[at] != item)
            throw std::logic_error(def_.name + ": a held record is out of order");
        items.erase(at);
        by_id_.erase(item->id);
    };
    const std::int64_t now = context.now_ms;
    // The copy shares every chunk with answer_, which stays as it is for whoever holds it.
    ListSnapshot items = *answer_;
    if (first_leaving_ && now > *first_leaving_) {
        // Leaving items are collected first and taken out afterwards, as erasing would change the
        // chunks under the iterator. The same walk finds the next first_leaving_ among those that
        // stay.
        std::vector<ListSnapshot::Item> leaving;
        first_leaving_.reset();
        for (const auto& item : items) {
            if (!item->last_instant) continue;
            if (now > *item->last_instant) leaving.push_back(item);
            else if (!first_leaving_ || *item->last_instant < *first_leaving_) first_leaving_ = item->last_instant;
        }
        for (const auto& item : leaving) take_out(items, item);
    }
    // Items that left above are gone from by_id_, so they are not taken out twice. An id that is
    // not re-read simply stays out.
    for (const std::string& id : ids)
        if (const auto known = by_id_.find(id); known != by_id_.end()) take_out(items, known->second);
    for (auto& item : fresh) {
        // The old versions of all `ids` are out by now, so an id still present was returned twice
        // or never asked for.
        if (by_id_.count(item->id)) throw std::logic_error(def_.name + " re-read a record twice");
        items.insert(place(items, *item), item);
        held(item);
    }
    reads_.insert(context.reads.begin(), context.reads.end());
    settle(std::make_shared<const ListSnapshot>(std::move(items)), now);
    return true;
}

void LiveList::held(const std::shared_ptr<const ListItem>& item) {
    by_id_.emplace(item->id, item);
    // Keeps the earliest instant: after items ending at 500 and 300 it stands at 300.
    if (item->last_instant && (!first_leaving_ || *item->last_instant < *first_leaving_))
        first_leaving_ = item->last_instant;
}

std::shared_ptr<const ListItem> LiveList::item_of(const Json& record) const {
    auto key = patch_.key(record);
    const auto last = patch_.last_instant(record);
    return list_item(record, std::move(key), last);
}

void LiveList::settle(std::shared_ptr<const ListSnapshot> answer, std::int64_t now) {
    answer_ = std::move(answer);
    answered_at_ = now;
    steady_until_ = patch_.steady_until(now);
    pending_.clear();
    whole_ = false;
}

}  // namespace moradune::server::sync
