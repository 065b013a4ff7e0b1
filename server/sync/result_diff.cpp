#include "sync/result_diff.hpp"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace moradune::server::sync {
namespace {

struct Keys {
    std::uint64_t seed = 0;
    std::uint64_t multiplier = 0;
};

const Keys& process_keys() {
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

    void word(std::uint64_t word) {
        const auto product = static_cast<unsigned __int128>(state_ ^ word) * (multiplier_ ^ 0x9e3779b97f4a7c15ULL);
        state_ = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }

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
        word(text.size());
    }

    void value(const Json& json) {
        word(static_cast<std::uint64_t>(json.type()));
        switch (json.type()) {
            case Json::value_t::object:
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

const std::string* record_id(const Json& item) {
    if (!item.is_object()) return nullptr;
    const auto id = item.find("_id");
    return id != item.end() && id->is_string() ? id->get_ptr<const std::string*>() : nullptr;
}

// Positions (into `sequence`) of one longest strictly increasing subsequence.
std::vector<std::size_t> longest_increasing(const std::vector<std::size_t>& sequence) {
    std::vector<std::size_t> tails;  // tails[k]: position of the smallest tail of a run of length k + 1
    std::vector<std::size_t> before(sequence.size(), SIZE_MAX);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                         [&](std::size_t position, std::size_t value) { return sequence[position] < value; });
        if (at != tails.begin()) before[i] = *(at - 1);
        if (at == tails.end()) tails.push_back(i);
        else *at = i;
    }
    std::vector<std::size_t> run;
    for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = before[i]) run.push_back(i);
    std::reverse(run.begin(), run.end());
    return run;
}

HeldResult held_records(const Json& list, std::vector<std::uint64_t> prints) {
    HeldResult held{HeldResult::Kind::records, 0, {}, {}};
    held.records.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& id = *record_id(list[i]);
        held.records.push_back({static_cast<std::uint32_t>(held.ids.size()), static_cast<std::uint32_t>(id.size()), prints[i]});
        held.ids += id;
    }
    return held;
}

// The common case: the same records in the same order, some of them changed.
bool same_ids_in_order(const HeldResult& held, const Json& list) {
    if (list.size() != held.records.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string* id = record_id(list[i]);
        if (id == nullptr || *id != held.id(held.records[i])) return false;
    }
    return true;
}

Json diff_of(const HeldResult& held, const Json& list, const std::vector<std::uint64_t>& prints) {
    Json removed = Json::array();
    Json changed = Json::array();
    Json added = Json::array();
    if (same_ids_in_order(held, list)) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (held.records[i].fingerprint != prints[i]) changed.push_back(list[i]);
        return {{"removed", std::move(removed)}, {"changed", std::move(changed)}, {"added", std::move(added)}};
    }

    std::unordered_map<std::string_view, std::size_t> held_position;
    held_position.reserve(held.records.size());
    for (std::size_t i = 0; i < held.records.size(); ++i) held_position.emplace(held.id(held.records[i]), i);

    // Records kept in place are the longest run that keeps its old relative order; the
    // others that stay in the list count as moved: removed and added again.
    std::vector<std::size_t> old_positions;  // of the surviving records, in their new order
    std::vector<std::size_t> new_positions;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (const auto it = held_position.find(*record_id(list[i])); it != held_position.end()) {
            old_positions.push_back(it->second);
            new_positions.push_back(i);
        }
    }
    std::vector<bool> kept_new(list.size(), false);
    std::vector<bool> kept_old(held.records.size(), false);
    std::vector<std::size_t> old_of_new(list.size(), 0);
    for (std::size_t run : longest_increasing(old_positions)) {
        kept_new[new_positions[run]] = true;
        kept_old[old_positions[run]] = true;
        old_of_new[new_positions[run]] = old_positions[run];
    }
    for (std::size_t i = 0; i < held.records.size(); ++i)
        if (!kept_old[i]) removed.push_back(held.id(held.records[i]));
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!kept_new[i]) added.push_back({{"index", i}, {"value", list[i]}});
        else if (held.records[old_of_new[i]].fingerprint != prints[i]) changed.push_back(list[i]);
    }
    return {{"removed", std::move(removed)}, {"changed", std::move(changed)}, {"added", std::move(added)}};
}

}  // namespace

std::uint64_t fingerprint(const Json& value) {
    Hasher hasher;
    hasher.value(value);
    return hasher.result();
}

bool is_record_list(const Json& value) {
    if (!value.is_array()) return false;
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
    // Ids equal to the held ones, in order, are distinct too: no need to check them again.
    if (value.is_array() && ((holds_records && same_ids_in_order(held, value)) || is_record_list(value))) {
        std::vector<std::uint64_t> prints;
        prints.reserve(value.size());
        for (const Json& item : value) prints.push_back(fingerprint(item));
        std::optional<Json> update;
        if (holds_records) {
            Json diff = diff_of(held, value, prints);
            if (!diff["removed"].empty() || !diff["changed"].empty() || !diff["added"].empty())
                update = Json{{"diff", std::move(diff)}};
        } else {
            update = Json{{"value", value}};
        }
        if (update || !holds_records) held = held_records(value, std::move(prints));
        return update;
    }
    const std::uint64_t print = fingerprint(value);
    if (held.kind == HeldResult::Kind::value && held.fingerprint == print) return std::nullopt;
    held = {HeldResult::Kind::value, print, {}, {}};
    return Json{{"value", value}};
}

std::optional<Json> update_for_error(HeldResult& held, const Json& error) {
    const std::uint64_t print = fingerprint(error);
    if (held.kind == HeldResult::Kind::error && held.fingerprint == print) return std::nullopt;
    held = {HeldResult::Kind::error, print, {}, {}};
    return Json{{"error", error}};
}

}  // namespace moradune::server::sync
