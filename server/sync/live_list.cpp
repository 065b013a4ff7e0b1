#include "sync/live_list.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace moradune::server::sync {

using functions::CallContext;
using functions::Json;

namespace {

bool comes_before(const ListItem& a, const ListItem& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.id < b.id;
}

}  // namespace

LiveList::LiveList(const functions::FunctionDef& def, Json args)
    : def_(def), patch_(*def.list_patch), args_(std::move(args)) {}

void LiveList::written(const std::set<std::string>& tables, const WrittenRows& rows,
                       std::optional<std::int64_t> version) {
    if (version) {
        if (*version <= version_) return;  // read already by the answer (heard late, from elsewhere)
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
    if (whole_) pending_.clear();
}

bool LiveList::reads_any(const std::set<std::string>& tables) const {
    return std::any_of(tables.begin(), tables.end(), [&](const std::string& table) { return reads_.count(table) != 0; });
}

std::shared_ptr<const ListSnapshot> LiveList::current(CallContext& context, std::int64_t version) {
    const std::int64_t now = context.now_ms;
    // A clock set back could bring back records that left: only a whole run finds them.
    const bool outdated = whole_ || !answer_ || now < answered_at_ || version != version_;
    const bool leaving = first_leaving_ && now > *first_leaving_;
    if (!outdated && pending_.empty() && !leaving) {
        context.reads.insert(reads_.begin(), reads_.end());
        return answer_;
    }
    whole_ = true;  // until an answer is made
    if (outdated || !patch(context, std::vector<std::string>(pending_.begin(), pending_.end()))) run_whole(context);
    version_ = version;
    return answer_;
}

void LiveList::run_whole(CallContext& context) {
    Json value = def_.handler(context, args_);
    if (!is_record_list(value)) throw std::logic_error(def_.name + " answered something other than a record list");
    ListSnapshot items;
    items.reserve(value.size());
    for (const Json& record : value) items.push_back(item_of(record));
    reads_ = context.reads;
    settle(std::make_shared<const ListSnapshot>(std::move(items)), context.now_ms);
}

bool LiveList::patch(CallContext& context, const std::vector<std::string>& ids) {
    std::optional<Json> rows = patch_.rows(context, args_, ids);
    if (!rows) return false;
    ListSnapshot fresh;
    fresh.reserve(rows->size());
    for (Json& record : *rows) {
        const auto id = record.find("_id");
        if (!record.is_object() || id == record.end() || !id->is_string())
            throw std::logic_error(def_.name + " re-read a record without an id");
        fresh.push_back(item_of(record));
    }
    std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return comes_before(*a, *b); });

    const std::unordered_set<std::string_view> reread(ids.begin(), ids.end());
    const std::int64_t now = context.now_ms;
    ListSnapshot items;
    items.reserve(answer_->size() + fresh.size());
    auto next = fresh.begin();
    for (const auto& item : *answer_) {
        if (reread.count(item->id) || (item->last_instant && now > *item->last_instant)) continue;
        while (next != fresh.end() && comes_before(**next, *item)) items.push_back(std::move(*next++));
        items.push_back(item);
    }
    while (next != fresh.end()) items.push_back(std::move(*next++));
    reads_.insert(context.reads.begin(), context.reads.end());
    settle(std::make_shared<const ListSnapshot>(std::move(items)), now);
    return true;
}

std::shared_ptr<const ListItem> LiveList::item_of(const Json& record) const {
    auto key = patch_.key(record);
    const auto last = patch_.last_instant(record);
    return list_item(record, std::move(key), last);
}

void LiveList::settle(std::shared_ptr<const ListSnapshot> answer, std::int64_t now) {
    answer_ = std::move(answer);
    answered_at_ = now;
    first_leaving_.reset();
    for (const auto& item : *answer_)
        if (item->last_instant && (!first_leaving_ || *item->last_instant < *first_leaving_))
            first_leaving_ = item->last_instant;
    pending_.clear();
    whole_ = false;
}

}  // namespace moradune::server::sync
