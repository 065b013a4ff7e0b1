#pragma once
// The backend's function catalogue: every query, mutation and action a client may call,
// by its "module.function" name.

#include "functions/description.hpp"
#include "functions/errors.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace moradune::server::storage {
class Database;
}

namespace moradune::server::functions {

using Json = nlohmann::json;

enum class Kind { query, mutation, action };

// Everything one call may touch. The dispatcher opens the transaction (one per mutation)
// around the handler and commits only when it returns normally.
struct CallContext {
    storage::Database& db;
    std::optional<std::string> user_id;  // absent without a valid token
    std::int64_t now_ms = 0;
    std::string time_zone = "UTC";  // IANA zone the client reported at connect

    // Tables a query read (its subscription re-runs when one of them is written) and tables
    // a mutation wrote. Handlers name them; the dispatcher reads them after the call.
    std::set<std::string> reads{};
    std::set<std::string> writes{};
    // For the written tables whose every written row the mutation named (wrote_row and never
    // wrote), those rows' ids: live lists of such a table re-read only these rows.
    std::map<std::string, std::set<std::string>> written_rows{};

    // Actions only: runs the registered mutation `name` as the caller, in a transaction of its
    // own, and answers its value. An action reaches the data through it alone: it runs outside
    // any transaction and without the database lock, so `db` is not for its use.
    std::function<Json(const std::string& name, const Json& args)> run_mutation{};

    // The caller's user, or a FunctionError not_authenticated.
    const std::string& user() const;
    void read(const std::string& table) { reads.insert(table); }
    // Rows of `table` were written that are not all named.
    void wrote(const std::string& table) {
        writes.insert(table);
        unnamed_writes.insert(table);
        written_rows.erase(table);
    }
    // Row `id` of `table` was written (inserted, changed or deleted).
    void wrote_row(const std::string& table, const std::string& id) {
        writes.insert(table);
        if (!unnamed_writes.count(table)) written_rows[table].insert(id);
    }
    std::set<std::string> unnamed_writes{};  // tables written by wrote()
};

using ListKey = std::vector<std::int64_t>;

// What lets a query whose answer is a list of one table's records (objects with a text `_id`)
// be brought up to date from the rows a commit wrote instead of run whole. The answer is
// ordered by `key`, then by `_id` byte by byte, exactly as the query's own ordering would.
struct ListPatch {
    std::string table;
    // The records among `ids` that belong to the answer now, in any order; none when only a
    // whole run can answer (the query had to write first). `steady`: the answer being patched
    // was made before `steady_until` of now's, and what it read besides `table` is unchanged,
    // so what the query brings up to date with time is as that answer left it.
    std::function<std::optional<Json>(CallContext&, const Json& args, const std::vector<std::string>& ids, bool steady)>
        rows;
    std::function<ListKey(const Json& record)> key;
    // The last instant a record belongs to the answer while unchanged; none while it always does.
    std::function<std::optional<std::int64_t>(const Json& record)> last_instant;
    // Until when an answer made at `now` needs no look at the data as time passes (apart from
    // records reaching their last instants): what the query brings up to date itself with
    // time, such as new occurrences, cannot change before then.
    std::function<std::int64_t(std::int64_t now)> steady_until;
};

using Handler = std::function<Json(CallContext&, const Json& args)>;

struct FunctionDef {
    std::string name;
    Kind kind = Kind::query;
    // False only for the few that answer without a session.
    bool needs_session = true;
    Handler handler;
    // What the reference says of it; a function without a summary fails the reference's test.
    FunctionDoc doc{};
    // Queries only, and only some: how a held answer is patched.
    std::shared_ptr<const ListPatch> list_patch{};
    // Queries that bring stored data up to date as they read (recurring occurrences) must
    // have it: whether running now (ctx.now_ms, the caller's records as ctx.db reads them)
    // would write. Reads only; a refresh on a connection that cannot write asks first and
    // moves to one that can. A query that writes without it fails on SQLite's readers.
    std::function<bool(CallContext& ctx)> writes_when_run{};
};

class Registry {
public:
    // Throws std::logic_error on a duplicate name.
    void add(FunctionDef def);
    // One that needs a session, as all but a few do.
    void add(std::string name, Kind kind, Handler handler, FunctionDoc doc);
    const FunctionDef* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, FunctionDef> functions_;
};

// Checked reading of a call's named arguments. Every refusal is a FunctionError that names
// the argument; names outside `allowed` are refused too, so a misspelt field never passes
// silently.
class Args {
public:
    // `prefix` names a nested object in messages ("move." gives "`move.id`").
    Args(const Json& args, std::initializer_list<const char*> allowed, std::string prefix = "");

    bool has(const char* name) const;
    std::string string(const char* name) const;
    std::optional<std::string> optional_string(const char* name) const;
    // A text that is stored: refused beyond `max_characters`.
    std::string text(const char* name, std::size_t max_characters) const;
    std::optional<std::string> optional_text(const char* name, std::size_t max_characters) const;
    // Trimmed (text::trim), and refused when empty after trimming or longer than `max_characters`.
    std::string nonempty_text(const char* name, std::size_t max_characters) const;
    std::int64_t integer(const char* name) const;
    std::optional<std::int64_t> optional_integer(const char* name) const;
    std::int64_t integer_in(const char* name, std::int64_t min, std::int64_t max) const;
    std::optional<std::int64_t> optional_integer_in(const char* name, std::int64_t min, std::int64_t max) const;
    // Epoch ms from 1970 to the end of 9999, the span the calendar code can step through.
    std::int64_t instant(const char* name) const;
    std::optional<std::int64_t> optional_instant(const char* name) const;
    bool boolean(const char* name) const;
    std::optional<bool> optional_boolean(const char* name) const;
    std::string one_of(const char* name, std::initializer_list<const char*> values) const;
    std::string colour(const char* name) const;  // "#rrggbb"
    std::optional<std::string> optional_colour(const char* name) const;
    std::string time_of_day(const char* name) const;  // "HH:MM"
    std::vector<std::string> string_list(const char* name) const;
    std::vector<std::int64_t> integer_list_in(const char* name, std::int64_t min, std::int64_t max) const;
    const Json& object(const char* name) const;
    std::optional<std::reference_wrapper<const Json>> optional_object(const char* name) const;
    const Json& raw() const { return args_; }

    // An invalid_argument refusal of the argument for a reason the checkers above do not
    // cover: `problem` is its `details.problem`, `why` the English message's end.
    [[noreturn]] void refuse(const char* name, const char* problem, const std::string& why,
                             nlohmann::json limits = nlohmann::json::object()) const;

private:
    const Json& at(const char* name) const;
    const Json* find(const char* name) const;
    const Json& args_;
    std::string prefix_;
};

// Upper bounds of stored texts, in characters: far beyond any real use, they keep one call
// from storing megabytes.
namespace limits {
inline constexpr std::size_t kTitle = 1000;  // tasks and rules
inline constexpr std::size_t kNotes = 50000;
inline constexpr std::size_t kName = 100;                      // category names, emoji names
inline constexpr std::size_t kPicture = 262144;                // an emoji's SVG text
inline constexpr std::size_t kLabel = 100;                     // versions, variants, systems named by feedback
inline constexpr std::int64_t kLastInstant = 253402300799999;  // 9999-12-31T23:59:59.999Z
}  // namespace limits

// Code points of valid UTF-8, as the documents count characters.
std::size_t character_count(const std::string& text);
bool is_colour(const std::string& text);
bool is_time_of_day(const std::string& text);

}  // namespace moradune::server::functions
