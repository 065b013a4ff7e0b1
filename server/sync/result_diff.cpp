/*
 * Works out what to send a client whose last answer is described by a HeldResult, and moves that
 * HeldResult on to the new answer. Values are compared by fingerprints made with keys drawn once
 * per process, so a fingerprint means nothing outside it. Record lists, whether plain JSON or
 * shared snapshots, are seen through small view types with the same members; diff_of compares two
 * views and returns positions, which diff_body or diff_text turns into the update. Those positions
 * and the removed ids refer to the old answer, so the update has to be written before the
 * HeldResult is replaced.
 */
#include "sync/result_diff.hpp"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace moradune::server::sync {
namespace {

struct Keys {
    std::uint64_t seed = 0;
    std::uint64_t multiplier = 0;
};

const Keys& process_keys() {
    // Set once, on first use, even with several threads calling. When the initialiser throws, the
    // static stays unset and the next call tries again. sodium_init answers 1 when it has already
    // run, so just a negative result is a failure.
    static const Keys keys = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        Keys fresh;
        randombytes_buf(&fresh.seed, sizeof fresh.seed);
        randombytes_buf(&fresh.multiplier, sizeof fresh.multiplier);
        fresh.multiplier |= 1;
        return fresh;
    }();
    return keys;
}

// Multiply-fold mixing over 64-bit words (as in the wyhash family): fast, and with a secret
// seed good enough to tell results apart.
class Hasher {
public:
    Hasher() : state_(process_keys().seed), multiplier_(process_keys().multiplier) {}

    // The state is mixed into the word before multiplying, so the order of words counts. Xoring
    // the two halves of the 128-bit product lets its high bits reach the new state too.
    void word(std::uint64_t word) {
        const auto product = static_cast<unsigned __int128>(state_ ^ word) * (multiplier_ ^ 0x9e3779b97f4a7c15ULL);
        state_ = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }

    // Takes eight bytes at a time, by memcpy because the text may start at an address not aligned
    // for a 64-bit read. A text of 11 bytes gives one full word, a word with the last 3 bytes
    // padded with zeros, then the length 11.
    void bytes(std::string_view text) {
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, text.data() + at, 8);
            word(chunk);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, text.data() + at, text.size() - at);
        word(tail);
        // The padding alone would make "ab" and "ab" followed by a zero byte look alike; the
        // length tells them apart.
        word(text.size());
    }

    void value(const Json& json) {
        // The type goes in first, so that false, 0 and an empty text differ. It also separates a
        // signed 5 from an unsigned 5, which therefore count as different values.
        word(static_cast<std::uint64_t>(json.type()));
        switch (json.type()) {
            case Json::value_t::object:
                // The count marks where a container ends: without it, nested lists such as [[1],2]
                // and [[1,2]] would give the same words. Members come in key order, as the
                // library's default object is a sorted map, so the order in which they were
                // inserted has no effect.
                word(json.size());
                for (const auto& [key, item] : json.get_ref<const Json::object_t&>()) {
                    bytes(key);
                    value(item);
                }
                return;
            case Json::value_t::array:
                word(json.size());
                for (const Json& item : json.get_ref<const Json::array_t&>()) value(item);
                return;
            case Json::value_t::string: return bytes(*json.get_ptr<const std::string*>());
            case Json::value_t::boolean: return word(json.get<bool>() ? 1 : 0);
            case Json::value_t::number_integer: return word(static_cast<std::uint64_t>(json.get<std::int64_t>()));
            case Json::value_t::number_unsigned: return word(json.get<std::uint64_t>());
            case Json::value_t::number_float: {
                const double number = json.get<double>();
                std::uint64_t bits = 0;
                // Compares floats by their bits, so 0.0 and -0.0 are different values here.
                std::memcpy(&bits, &number, sizeof bits);
                return word(bits);
            }
            default: return;
        }
    }

    std::uint64_t result() const { return state_; }

private:
    std::uint64_t state_;
    std::uint64_t multiplier_;
};

// The id's text inside `item`, or null when the item is no object or has no text `_id`. The
// pointer is good for as long as the item lives unchanged.
const std::string* record_id(const Json& item) {
    if (!item.is_object()) return nullptr;
    const auto id = item.find("_id");
    return id != item.end() && id->is_string() ? id->get_ptr<const std::string*>() : nullptr;
}

// Positions (into `sequence`) of one longest strictly increasing subsequence.
std::vector<std::size_t> longest_increasing(const std::vector<std::size_t>& sequence) {
    std::vector<std::size_t> tails;  // tails[k]: position of the smallest tail of a run of length k + 1
    // SIZE_MAX marks a position with nothing before it, where a run begins.
    std::vector<std::size_t> before(sequence.size(), SIZE_MAX);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        // The values at `tails` rise, which is what allows a binary search. For 2, 0, 1, 3: the 0
        // replaces the 2 as the best run of length one, then 1 and 3 extend it, and the result is
        // positions 1, 2, 3.
        const auto at =
            std::lower_bound(tails.begin(), tails.end(), sequence[i],
                             [&](std::size_t position, std::size_t value) { return sequence[position] < value; });
        // Read before the push_back below, which may invalidate `at`.
        if (at != tails.begin()) before[i] = *(at - 1);
        if (at == tails.end()) tails.push_back(i);
        else *at = i;
    }
    std::vector<std::size_t> run;
    // Follows the links back from the end of the longest run, hence the reverse afterwards. An
    // empty sequence skips the loop.
    for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = before[i]) run.push_back(i);
    std::reverse(run.begin(), run.end());
    return run;
}

// `list` must have passed the checks for a record list, since the ids are dereferenced unchecked,
// and `prints` must hold one fingerprint per item in the same order. Ids "ab" and "cde" are stored
// as "abcde" with offset and length 0, 2 and 2, 3.
HeldResult held_records(const Json& list, std::vector<std::uint64_t> prints) {
    HeldResult held{HeldResult::Kind::records, 0, {}, {}, {}};
    held.records.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& id = *record_id(list[i]);
        held.records.push_back(
            {static_cast<std::uint32_t>(held.ids.size()), static_cast<std::uint32_t>(id.size()), prints[i]});
        held.ids += id;
    }
    return held;
}

// What the client holds, record by record. `item` is the shared item when there is one: the
// same item on both sides is the same record unchanged.
class HeldView {
public:
    // Keeps a reference, and the ids it hands out point into the held result, so neither may be
    // used once that result is replaced. When a shared list is held it takes the place of
    // `records` and `ids`.
    explicit HeldView(const HeldResult& held) : held_(held) {}
    std::size_t size() const { return held_.list ? held_.list->size() : held_.records.size(); }
    std::string_view id(std::size_t i) const {
        return held_.list ? std::string_view((*held_.list)[i]->id) : held_.id(held_.records[i]);
    }
    std::uint64_t print(std::size_t i) const {
        return held_.list ? (*held_.list)[i]->fingerprint : held_.records[i].fingerprint;
    }
    const ListItem* item(std::size_t i) const { return held_.list ? (*held_.list)[i].get() : nullptr; }
    const ListSnapshot* snapshot() const { return held_.list.get(); }

private:
    const HeldResult& held_;
};

// A new result as a JSON list and its records' fingerprints.
struct JsonView {
    // `prints` may be empty as long as print() is not called, as when just the ids are compared.
    // Having no shared items or snapshot, this view makes diff_of compare by id and fingerprint.
    const Json& list;
    const std::vector<std::uint64_t>& prints;
    std::size_t size() const { return list.size(); }
    std::string_view id(std::size_t i) const { return *record_id(list[i]); }
    std::uint64_t print(std::size_t i) const { return prints[i]; }
    const ListItem* item(std::size_t) const { return nullptr; }
    const ListSnapshot* snapshot() const { return nullptr; }
};

// A new result as a shared list.
struct SnapshotView {
    const ListSnapshot& items;
    std::size_t size() const { return items.size(); }
    std::string_view id(std::size_t i) const { return items[i]->id; }
    std::uint64_t print(std::size_t i) const { return items[i]->fingerprint; }
    const ListItem* item(std::size_t i) const { return items[i].get(); }
    const ListSnapshot* snapshot() const { return &items; }
};

// A difference by positions: into the held list for `removed`, into the new one for the rest,
// each rising.
struct Changes {
    std::vector<std::size_t> removed, changed, added;
    bool empty() const { return removed.empty() && changed.empty() && added.empty(); }
};

// The differences from `held` to `list`, or none when there are none. The records that
// start and end both lists in the same places are kept as they stand; between them, the
// records kept in place are the longest run that keeps its old relative order, and the
// others that stay in the list count as moved: removed and added again.
template <class New>
Changes diff_of(const HeldView& held, const New& list) {
    // The null check matters: two sides without shared items would otherwise compare null with
    // null and pass for the same record.
    const auto same_record = [&](std::size_t old_at, std::size_t new_at) {
        const ListItem* item = held.item(old_at);
        return item != nullptr && item == list.item(new_at);
    };
    const auto same_id = [&](std::size_t old_at, std::size_t new_at) {
        return same_record(old_at, new_at) || held.id(old_at) == list.id(new_at);
    };
    Changes changes;
    // For a record that stays in place: it is reported as changed when its content differs. A
    // moved record does not come through here, because `added` carries its whole new value anyway.
    const auto keep = [&](std::size_t old_at, std::size_t new_at) {
        if (!same_record(old_at, new_at) && held.print(old_at) != list.print(new_at)) changes.changed.push_back(new_at);
    };
    // Runs of records both answers share (their chunks) are stepped over whole.
    const ListSnapshot* held_items = held.snapshot();
    const ListSnapshot* new_items = list.snapshot();
    const bool both_shared = held_items != nullptr && new_items != nullptr;
    const std::size_t old_size = held.size(), new_size = list.size();
    std::size_t head = 0;
    while (head < old_size && head < new_size) {
        if (const std::size_t run = both_shared ? held_items->shared_from(head, *new_items, head) : 0) {
            head += run;
            continue;
        }
        if (!same_id(head, head)) break;
        keep(head, head);
        ++head;
    }
    std::size_t tail = 0;
    // The bounds stop the tail from counting records the head has already taken, as when the new
    // list just appends to the old one.
    while (tail < old_size - head && tail < new_size - head) {
        const std::size_t left = std::min(old_size - head, new_size - head) - tail;
        if (const std::size_t run =
                both_shared ? held_items->shared_until(old_size - tail, *new_items, new_size - tail) : 0) {
            // Capped so that head + tail never exceeds the shorter list; beyond it, the unsigned
            // `old_end - head` below would wrap round. `left` is at least 1 here, so the loop
            // moves on.
            tail += std::min(run, left);
            continue;
        }
        if (!same_id(old_size - 1 - tail, new_size - 1 - tail)) break;
        keep(old_size - 1 - tail, new_size - 1 - tail);
        ++tail;
    }
    const std::size_t old_end = old_size - tail, new_end = new_size - tail;

    std::unordered_map<std::string_view, std::size_t> held_position;
    held_position.reserve(old_end - head);
    // The keys are views into the held result's ids. Ids are distinct within a list, so each has
    // one position.
    for (std::size_t i = head; i < old_end; ++i) held_position.emplace(held.id(i), i);
    std::vector<std::size_t> old_positions;  // of the surviving records, in their new order
    std::vector<std::size_t> new_positions;
    for (std::size_t i = head; i < new_end; ++i) {
        if (const auto it = held_position.find(list.id(i)); it != held_position.end()) {
            old_positions.push_back(it->second);
            new_positions.push_back(i);
        }
    }
    std::vector<bool> kept_new(new_end - head, false);
    std::vector<bool> kept_old(old_end - head, false);
    // From a, b, c, d to b, c, a, e the survivors' old positions are 1, 2, 0. The longest run is
    // 1, 2, so b and c stay; a and d (old 0 and 3) are removed, and a and e are added at 2 and 3.
    // Taking out the removed, then inserting in rising order, rebuilds the new list.
    for (std::size_t run : longest_increasing(old_positions)) {
        kept_new[new_positions[run] - head] = true;
        kept_old[old_positions[run] - head] = true;
        keep(old_positions[run], new_positions[run]);
    }
    for (std::size_t i = head; i < old_end; ++i)
        if (!kept_old[i - head]) changes.removed.push_back(i);
    for (std::size_t i = head; i < new_end; ++i)
        if (!kept_new[i - head]) changes.added.push_back(i);
    // Needed because the tail was walked backwards and the middle came after both ends.
    std::sort(changes.changed.begin(), changes.changed.end());
    return changes;
}

// Removed records are named by id, changed ones are sent whole and found by their `_id`, and added
// ones carry their index in the new list.
Json diff_body(const HeldView& held, const Json& list, const Changes& changes) {
    Json removed = Json::array();
    Json changed = Json::array();
    Json added = Json::array();
    for (std::size_t at : changes.removed) removed.push_back(held.id(at));
    for (std::size_t at : changes.changed) changed.push_back(list[at]);
    for (std::size_t at : changes.added) added.push_back({{"index", at}, {"value", list[at]}});
    return {{"diff", {{"removed", std::move(removed)}, {"changed", std::move(changed)}, {"added", std::move(added)}}}};
}

// The same as diff_body, written out from the items' texts.
std::string diff_text(const HeldView& held, const ListSnapshot& list, const Changes& changes) {
    std::string text = R"("diff":{"removed":[)";
    const char* comma = "";
    // The exchange yields an empty text the first time and a comma from then on. Ids are raw text
    // and need JSON quoting and escaping, whereas the items' texts below are JSON already.
    for (std::size_t at : changes.removed) text += std::string(std::exchange(comma, ",")) + Json(held.id(at)).dump();
    text += R"(],"changed":[)";
    comma = "";
    for (std::size_t at : changes.changed) text += std::string(std::exchange(comma, ",")) + list[at]->text;
    text += R"(],"added":[)";
    comma = "";
    for (std::size_t at : changes.added)
        text += std::string(std::exchange(comma, ",")) + R"({"index":)" + std::to_string(at) + R"(,"value":)" +
                list[at]->text + "}";
    // Closes `added` and the diff, with no braces around the whole: the caller gets a member of
    // the body, not a complete object.
    return text + "]}";
}

}  // namespace

std::uint64_t fingerprint(const Json& value) {
    Hasher hasher;
    hasher.value(value);
    return hasher.result();
}

bool is_record_list(const Json& value) {
    if (!value.is_array()) return false;
    // Holds views into `value`, so no id is copied; a failed insert means a repeated id.
    std::unordered_set<std::string_view> ids;
    ids.reserve(value.size());
    for (const Json& item : value) {
        const std::string* id = record_id(item);
        if (id == nullptr || !ids.insert(*id).second) return false;
    }
    return true;
}

std::optional<Json> update_for_value(HeldResult& held, const Json& value) {
    const bool holds_records = held.kind == HeldResult::Kind::records;
    const auto ids_as_held = [&] {
        if (!holds_records) return false;
        // Left empty, since this check reads ids and no fingerprints.
        std::vector<std::uint64_t> none;
        const JsonView list{value, none};
        const HeldView view(held);
        if (list.size() != view.size()) return false;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (record_id(value[i]) == nullptr || view.id(i) != list.id(i)) return false;
        return true;
    };
    // Ids equal to the held ones, in order, are distinct too: no need to check them again.
    if (value.is_array() && (ids_as_held() || is_record_list(value))) {
        // One fingerprint per record, in list order, used both for the comparison and for what is
        // held afterwards.
        std::vector<std::uint64_t> prints;
        prints.reserve(value.size());
        for (const Json& item : value) prints.push_back(fingerprint(item));
        std::optional<Json> update;
        // A client holding nothing, an error or a plain value has no list to patch, so it gets the
        // whole one, even when that is empty.
        if (!holds_records) {
            update = Json{{"value", value}};
        } else if (const Changes changes = diff_of(HeldView(held), JsonView{value, prints}); !changes.empty()) {
            update = diff_body(HeldView(held), value, changes);
        }
        // With no differences, ids, order and fingerprints all match, so `held` still describes
        // the answer and is left alone, along with any shared list in it.
        if (update || !holds_records) held = held_records(value, std::move(prints));
        return update;
    }
    const std::uint64_t print = fingerprint(value);
    // The kind is checked as well, so a client that holds an error is still sent a value.
    if (held.kind == HeldResult::Kind::value && held.fingerprint == print) return std::nullopt;
    // Drops the old records, ids and shared list; a record list that comes after this is sent
    // whole.
    held = {HeldResult::Kind::value, print, {}, {}, {}};
    return Json{{"value", value}};
}

// `list` must not be null. What is held may come from either function: a result kept as `records`
// and `ids` is compared by id and fingerprint, a shared list also by item identity.
std::optional<std::string> update_for_list(HeldResult& held, std::shared_ptr<const ListSnapshot> list) {
    std::optional<std::string> update;
    if (held.kind != HeldResult::Kind::records) {
        std::string text = R"("value":[)";
        const char* comma = "";
        for (const auto& item : *list) {
            text += std::exchange(comma, ",");
            text += item->text;
        }
        update = text + "]";
    } else if (held.list != list) {
        // Reached when the client holds another list object; the very same one needs no
        // comparison.
        if (const Changes changes = diff_of(HeldView(held), SnapshotView{*list}); !changes.empty())
            update = diff_text(HeldView(held), *list, changes);
    }
    // Done even without differences, so that the next comparison starts from the newest list and
    // can step over what it shares with its successor. It comes last because the diff reads
    // removed ids from the old `held`.
    held = {HeldResult::Kind::records, 0, {}, {}, std::move(list)};
    return update;
}

std::shared_ptr<const ListItem> list_item(const Json& record, std::vector<std::int64_t> key,
                                          std::optional<std::int64_t> last_instant) {
    auto item = std::make_shared<ListItem>();
    item->id = *record_id(record);
    // Made by the same function as the fingerprints of plain JSON records, so the two can be
    // compared when a client's answer changes from one form to the other.
    item->fingerprint = fingerprint(record);
    // Compact text, written once here and reused in the updates that carry this item. Invalid
    // UTF-8 is replaced by U+FFFD instead of making dump throw.
    item->text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    item->key = std::move(key);
    item->last_instant = last_instant;
    return item;
}

// Repeating the same error sends nothing. Once an error is held the earlier result is forgotten,
// so the next good answer goes out whole, even if it equals the one before the error.
std::optional<Json> update_for_error(HeldResult& held, const Json& error) {
    const std::uint64_t print = fingerprint(error);
    if (held.kind == HeldResult::Kind::error && held.fingerprint == print) return std::nullopt;
    held = {HeldResult::Kind::error, print, {}, {}, {}};
    return Json{{"error", error}};
}

}  // namespace moradune::server::sync
