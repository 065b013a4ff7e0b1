#include "sync/result_diff.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace moradune::server::sync {
namespace {

using Key = std::array<unsigned char, crypto_shorthash_KEYBYTES>;

const Key& process_key() {
    static const Key key = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        Key fresh{};
        randombytes_buf(fresh.data(), fresh.size());
        return fresh;
    }();
    return key;
}

std::uint64_t hash_text(std::string_view text) {
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     process_key().data());
    std::uint64_t value = 0;
    for (unsigned char byte : out) value = value << 8 | byte;
    return value;
}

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

std::vector<HeldResult::Record> records_of(const Json& list) {
    std::vector<HeldResult::Record> records;
    records.reserve(list.size());
    for (const Json& item : list) records.push_back({*record_id(item), fingerprint(item)});
    return records;
}

Json diff_of(const std::vector<HeldResult::Record>& held, const Json& list,
             const std::vector<HeldResult::Record>& fresh) {
    std::unordered_map<std::string_view, std::size_t> held_position;
    held_position.reserve(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) held_position.emplace(held[i].id, i);

    // Records kept in place are the longest run that keeps its old relative order; the
    // others that stay in the list count as moved: removed and added again.
    std::vector<std::size_t> old_positions;  // of the surviving records, in their new order
    std::vector<std::size_t> new_positions;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (const auto it = held_position.find(fresh[i].id); it != held_position.end()) {
            old_positions.push_back(it->second);
            new_positions.push_back(i);
        }
    }
    std::vector<bool> kept_new(fresh.size(), false);
    std::vector<bool> kept_old(held.size(), false);
    for (std::size_t run : longest_increasing(old_positions)) {
        kept_new[new_positions[run]] = true;
        kept_old[old_positions[run]] = true;
    }

    Json removed = Json::array();
    for (std::size_t i = 0; i < held.size(); ++i)
        if (!kept_old[i]) removed.push_back(held[i].id);
    Json changed = Json::array();
    Json added = Json::array();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!kept_new[i]) {
            added.push_back({{"index", i}, {"value", list[i]}});
        } else if (held[held_position.at(fresh[i].id)].fingerprint != fresh[i].fingerprint) {
            changed.push_back(list[i]);
        }
    }
    return {{"removed", std::move(removed)}, {"changed", std::move(changed)}, {"added", std::move(added)}};
}

}  // namespace

std::uint64_t fingerprint(const Json& value) { return hash_text(value.dump()); }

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
    if (is_record_list(value)) {
        auto fresh = records_of(value);
        if (held.kind == HeldResult::Kind::records) {
            Json diff = diff_of(held.records, value, fresh);
            held.records = std::move(fresh);
            if (diff["removed"].empty() && diff["changed"].empty() && diff["added"].empty()) return std::nullopt;
            return Json{{"diff", std::move(diff)}};
        }
        held = {HeldResult::Kind::records, 0, std::move(fresh)};
        return Json{{"value", value}};
    }
    const std::uint64_t print = fingerprint(value);
    if (held.kind == HeldResult::Kind::value && held.fingerprint == print) return std::nullopt;
    held = {HeldResult::Kind::value, print, {}};
    return Json{{"value", value}};
}

std::optional<Json> update_for_error(HeldResult& held, const Json& error) {
    const std::uint64_t print = fingerprint(error);
    if (held.kind == HeldResult::Kind::error && held.fingerprint == print) return std::nullopt;
    held = {HeldResult::Kind::error, print, {}};
    return Json{{"error", error}};
}

}  // namespace moradune::server::sync
