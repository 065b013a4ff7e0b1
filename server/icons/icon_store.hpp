#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

struct sqlite3;

namespace moradune::server::storage {
class Statement;
}

namespace moradune::server::icons {

// One name of the set: an icon (its JSON object, with `body`) or an alias (its JSON object,
// with `parent` and its own flips and rotation).
struct StoredEntry {
    std::string json;
    std::optional<std::string> parent;  // set for an alias
};

struct IconSetFacts {
    std::string prefix;
    int width = 16;
    int height = 16;
    std::int64_t lastModified = 0;
};

// Writes the icon-set document `set` (the package's icons.json, parsed) into a fresh store
// file at `file`, replacing it only once complete. Throws std::runtime_error on a set that
// is not of that shape, or on a name the service would never answer.
void pack_icon_set(const nlohmann::json& set, const std::filesystem::path& file);

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};

// The packed icon set, opened read-only; each lookup reads one row. Safe to share between
// threads (lookups take turns on the one connection).
class IconStore {
public:
    // Throws storage::StorageError when the file is missing or is not a packed store.
    explicit IconStore(const std::filesystem::path& file);
    ~IconStore();
    IconStore(const IconStore&) = delete;
    IconStore& operator=(const IconStore&) = delete;

    const IconSetFacts& facts() const noexcept { return facts_; }
    std::optional<StoredEntry> find(std::string_view name) const;

private:
    std::unique_ptr<sqlite3, SqliteCloser> db_;
    std::unique_ptr<storage::Statement> lookup_;
    mutable std::mutex mutex_;
    IconSetFacts facts_;
};

}  // namespace moradune::server::icons
