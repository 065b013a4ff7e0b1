/*
 * Packs an icon-set document into an SQLite file and reads single entries back from it.
 * pack_icon_set() checks the document's shape and has write_entries() fill a ".partial" file,
 * which takes the real name only when finished. IconStore opens such a file read-only, loads the
 * set's facts once and keeps one prepared lookup, which find() reuses under a mutex. An icon and
 * an alias share one table and differ in whether the parent column is null.
 */
#include "icons/icon_store.hpp"

#include "icons/icon_names.hpp"
#include "storage/statement.hpp"
#include "storage/storage_error.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <stdexcept>

namespace moradune::server::icons {
namespace {

using nlohmann::json;

// The primary key makes icons and aliases share one set of names, and it also serves as the index
// for find().
constexpr std::string_view kSchema = R"sql(
CREATE TABLE icon_set (prefix TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
                       last_modified INTEGER NOT NULL);
CREATE TABLE entries (name TEXT PRIMARY KEY, parent TEXT, entry TEXT NOT NULL);
)sql";

int dimension(const json& set, const char* key) {
    const auto found = set.find(key);
    if (found == set.end()) return 16;  // the icon-set format's own default
    if (!found->is_number_integer() || found->get<int>() <= 0) {
        throw std::runtime_error(std::string("icon set: \"") + key + "\" is not a positive whole number");
    }
    return found->get<int>();
}

// An absent member counts as an empty object, so a set without aliases packs normally. The result
// refers into `set` or to the static object; `set` must therefore outlive it.
const json& object_member(const json& set, const char* key) {
    static const json empty = json::object();
    const auto found = set.find(key);
    if (found == set.end()) return empty;
    if (!found->is_object()) throw std::runtime_error(std::string("icon set: \"") + key + "\" is not an object");
    return *found;
}

void check_name(const std::string& name) {
    if (!is_icon_name(name)) throw std::runtime_error("icon set: unusable icon name \"" + name + "\"");
}

void execute(sqlite3* db, std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's message is freed, since the exception needs it
        // afterwards.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw storage::StorageError("icon store: " + text);
    }
}

// Needs a string "prefix" in `set`, which pack_icon_set() has checked: operator[] on a const json
// must not be given an absent key. Throws on the first unusable entry and leaves the cleaning up
// to its caller.
void write_entries(sqlite3* db, const json& set, const json& icons, const json& aliases) {
    const auto last_modified = set.value("lastModified", json(0));
    // With no journal and no syncing, a failed write cannot be rolled back. That is acceptable
    // because the target is a partial file that gets deleted on failure.
    execute(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    execute(db, kSchema);
    execute(db, "BEGIN");
    {
        storage::Statement facts(db, "INSERT INTO icon_set VALUES (?1, ?2, ?3, ?4)");
        facts.bind(1, set["prefix"].get<std::string>())
            .bind(2, std::int64_t{dimension(set, "width")})
            .bind(3, std::int64_t{dimension(set, "height")})
            .bind(4, last_modified.is_number_integer() ? last_modified.get<std::int64_t>() : std::int64_t{0});
        facts.step();

        // One statement serves both loops, so it is reset after each row before new values are
        // bound. Icons bind a null parent, and that null is how find() tells them from aliases.
        storage::Statement insert(db, "INSERT INTO entries VALUES (?1, ?2, ?3)");
        for (const auto& [name, icon] : icons.items()) {
            check_name(name);
            if (!icon.is_object() || !icon.contains("body") || !icon["body"].is_string()) {
                throw std::runtime_error("icon set: icon \"" + name + "\" has no body");
            }
            insert.bind(1, name).bind_null(2).bind(3, icon.dump());
            insert.step();
            insert.reset();
        }
        for (const auto& [name, alias] : aliases.items()) {
            check_name(name);
            if (!alias.is_object() || !alias.contains("parent") || !alias["parent"].is_string()) {
                throw std::runtime_error("icon set: alias \"" + name + "\" has no parent");
            }
            // Only the shape of the parent's name is checked here, not that such an entry exists.
            check_name(alias["parent"].get<std::string>());
            insert.bind(1, name).bind(2, alias["parent"].get<std::string>()).bind(3, alias.dump());
            insert.step();
            insert.reset();
        }
    }
    execute(db, "COMMIT");
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void pack_icon_set(const json& set, const std::filesystem::path& file) {
    if (!set.is_object() || !set.contains("prefix") || !set["prefix"].is_string()) {
        throw std::runtime_error("icon set: not an icon-set document (no \"prefix\")");
    }
    const auto& icons = object_member(set, "icons");
    const auto& aliases = object_member(set, "aliases");

    auto partial = file;
    partial += ".partial";
    // A leftover from an interrupted run would be opened as it is, and the CREATE TABLE statements
    // would then fail on it.
    std::filesystem::remove(partial);
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it still has to be closed.
        sqlite3_close_v2(raw);
        throw storage::StorageError("icon store: cannot create " + partial.string());
    }
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    try {
        write_entries(db.get(), set, icons, aliases);
    } catch (...) {
        // The connection is closed before its file is removed, and likewise before the rename
        // below.
        db.reset();
        std::filesystem::remove(partial);
        throw;
    }
    db.reset();
    std::filesystem::rename(partial, file);
}

IconStore::IconStore(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Taken over before the code is tested, so the handle is closed when the constructor throws.
    db_.reset(raw);
    if (code != SQLITE_OK) throw storage::StorageError("cannot open the icon store " + file.string());
    // SQLite does not read the file's content on opening, so a file that is no database shows up
    // only at the first query. Errors from here on are rethrown with the path added.
    try {
        storage::Statement facts(db_.get(), "SELECT prefix, width, height, last_modified FROM icon_set");
        if (!facts.step()) throw storage::StorageError("the icon store " + file.string() + " is empty");
        facts_ = {facts.column_text(0), static_cast<int>(facts.column_int64(1)),
                  static_cast<int>(facts.column_int64(2)), facts.column_int64(3)};
        lookup_ = std::make_unique<storage::Statement>(db_.get(), "SELECT parent, entry FROM entries WHERE name = ?1");
    } catch (const storage::StorageError& error) {
        throw storage::StorageError(file.string() + " is not an icon store: " + error.what());
    }
}

// Defined here because the header only declares Statement, and unique_ptr needs the full type to
// delete it. The lookup is declared after the connection and so is destroyed before it.
IconStore::~IconStore() = default;

// The mutex covers everything from bind to reset, as the connection is opened with NOMUTEX and the
// statement holds one row at a time. None means no such name.
std::optional<StoredEntry> IconStore::find(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    std::optional<StoredEntry> entry;
    try {
        lookup_->bind(1, name);
        if (lookup_->step()) {
            entry = StoredEntry{lookup_->column_text(1), std::nullopt};
            if (!lookup_->column_is_null(0)) entry->parent = lookup_->column_text(0);
        }
    } catch (...) {
        // Reset on failure too, so that the next call starts with a statement it can bind.
        lookup_->reset();
        throw;
    }
    lookup_->reset();
    return entry;
}

}  // namespace moradune::server::icons
