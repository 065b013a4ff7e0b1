#pragma once
// What a subscription's client holds, and the update that brings it to a new result: nothing
// when the result is unchanged, differences by `_id` for record lists, else the whole value.
// Only fingerprints are kept, or the shared list the client was last sent, so a subscription
// to thousands of tasks costs little memory.

#include "sync/list_snapshot.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::sync {

using Json = nlohmann::json;

// A keyed 64-bit hash of the value's structure and content; the key is random per process,
// so results that differ collide only by chance (about one in 2^64).
std::uint64_t fingerprint(const Json& value);

// An array of objects, each with a text `_id`, all different (an empty array is one too).
bool is_record_list(const Json& value);

// The item for `record`, an object with a text `_id`.
std::shared_ptr<const ListItem> list_item(const Json& record, std::vector<std::int64_t> key,
                                          std::optional<std::int64_t> last_instant);

struct HeldResult {
    enum class Kind { nothing, error, value, records };
    struct Record {
        std::uint32_t id_offset = 0;  // into `ids`
        std::uint32_t id_length = 0;
        std::uint64_t fingerprint = 0;
    };
    Kind kind = Kind::nothing;
    std::uint64_t fingerprint = 0;  // of the value or the error
    std::vector<Record> records;    // kind == records
    std::string ids;                // the records' ids, back to back
    // kind == records, instead of `records` and `ids`: the shared list last sent.
    std::shared_ptr<const ListSnapshot> list;

    std::string_view id(const Record& record) const { return {ids.data() + record.id_offset, record.id_length}; }
};

// The query update's body for a new result (`{"value": ...}` or `{"diff": ...}`), or none
// when the client already holds it; `held` becomes what the client holds after it.
std::optional<Json> update_for_value(HeldResult& held, const Json& value);
// As update_for_value, for a shared list answer, written out: the members of the update's
// body (`"value": [...]` or `"diff": {...}`), made from the items' texts. The client then
// holds `list` itself.
std::optional<std::string> update_for_list(HeldResult& held, std::shared_ptr<const ListSnapshot> list);
// `{"error": error}`, or none when the client holds that same error.
std::optional<Json> update_for_error(HeldResult& held, const Json& error);

}  // namespace moradune::server::sync
