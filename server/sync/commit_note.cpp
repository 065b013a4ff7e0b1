/*
 * Turns a CommitNote into compact JSON and back. Both encoders share body_of() and
 * text_before_version(), which stops short of the closing brace, so that the version can be added
 * as the last member, here or by whoever completes the text. Decoding refuses a payload whose
 * instance, tables, user or version is malformed, but only drops rows it cannot use.
 */
#include "sync/commit_note.hpp"

#include "sync/live_list.hpp"

#include <nlohmann/json.hpp>

namespace moradune::server::sync {
namespace {

// Room for the version's digits and the closing brace.
constexpr std::size_t kVersionRoom = 24;

std::size_t row_count(const WrittenRows& rows) {
    std::size_t count = 0;
    for (const auto& [table, ids] : rows) count += ids.size();
    return count;
}

// Object keys come out sorted: "i", "r", "t", "u", then "v" last.
nlohmann::json body_of(const CommitNote& note) {
    nlohmann::json body{{"i", note.instance}, {"t", note.tables}};
    if (!note.rows.empty() && row_count(note.rows) <= LiveList::kMaxPatchedRows) body["r"] = note.rows;
    if (note.user_id) body["u"] = *note.user_id;
    return body;
}

// The body's text up to where the version goes, without the rows when they make it too long.
std::string text_before_version(nlohmann::json body) {
    std::string text = body.dump();
    // With a limit of 7000 and 24 bytes of room, a text of 6976 bytes keeps its rows and one of
    // 6977 loses them. Only the rows are ever dropped; tables and user stay.
    if (text.size() + kVersionRoom > kMaxNoteBytes && body.erase("r") != 0) text = body.dump();
    // Removes the closing brace. "i" and "t" are always there, so a further member can follow
    // after a comma.
    text.pop_back();
    return text;
}

WrittenRows rows_of(const nlohmann::json& body) {
    const auto rows = body.find("r");
    if (rows == body.end() || !rows->is_object()) return {};
    WrittenRows read;
    for (const auto& [table, ids] : rows->items()) {
        // One malformed entry discards the rows of all tables: a partial set would pass for every
        // row written.
        if (!ids.is_array()) return {};
        for (const auto& id : ids) {
            if (!id.is_string()) return {};
            read[table].insert(id.get<std::string>());
        }
    }
    return row_count(read) <= LiveList::kMaxPatchedRows ? read : WrittenRows{};
}

}  // namespace

std::string encode(const CommitNote& note) {
    std::string text = text_before_version(body_of(note));
    // Instance "a", table "t1", user "u1" and version 7 give {"i":"a","t":["t1"],"u":"u1","v":7}.
    if (note.user_id) text += ",\"v\":" + std::to_string(note.version);
    return text + "}";
}

std::string encode_before_version(const CommitNote& note) {
    CommitNote with_user = note;
    // Decoding reads "v" only beside "u", so the text carries a user member even when the note has
    // none.
    if (!with_user.user_id) with_user.user_id = "";
    return text_before_version(body_of(with_user)) + ",\"v\":";
}

std::optional<CommitNote> decode_commit_note(std::string_view payload) {
    // The false turns parse errors into a discarded value instead of an exception; it is no
    // object, so the next line refuses it.
    const auto body = nlohmann::json::parse(payload, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto instance = body.find("i");
    const auto tables = body.find("t");
    if (instance == body.end() || !instance->is_string() || tables == body.end() || !tables->is_array())
        return std::nullopt;
    CommitNote note{instance->get<std::string>(), std::nullopt, 0, {}, rows_of(body)};
    for (const auto& table : *tables) {
        if (!table.is_string()) return std::nullopt;
        note.tables.insert(table.get<std::string>());
    }
    if (const auto user = body.find("u"); user != body.end()) {
        const auto version = body.find("v");
        // A user without an integer version spoils the whole note, while a version without a user
        // is ignored.
        if (!user->is_string() || version == body.end() || !version->is_number_integer()) return std::nullopt;
        note.user_id = user->get<std::string>();
        note.version = version->get<std::int64_t>();
    }
    return note;
}

}  // namespace moradune::server::sync
