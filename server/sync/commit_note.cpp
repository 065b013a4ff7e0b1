#include "sync/commit_note.hpp"

#include <nlohmann/json.hpp>

namespace moradune::server::sync {

std::string encode(const CommitNote& note) {
    nlohmann::json body{{"i", note.instance}, {"t", note.tables}};
    if (note.user_id) {
        body["u"] = *note.user_id;
        body["v"] = note.version;
    }
    return body.dump();
}

std::string encode_before_version(const CommitNote& note) {
    // Object keys come out sorted, and "v" sorts last.
    std::string text =
        nlohmann::json{{"i", note.instance}, {"t", note.tables}, {"u", note.user_id.value_or("")}}.dump();
    text.pop_back();
    return text + ",\"v\":";
}

std::optional<CommitNote> decode_commit_note(std::string_view payload) {
    const auto body = nlohmann::json::parse(payload, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto instance = body.find("i");
    const auto tables = body.find("t");
    if (instance == body.end() || !instance->is_string() || tables == body.end() || !tables->is_array())
        return std::nullopt;
    CommitNote note{instance->get<std::string>(), std::nullopt, 0, {}};
    for (const auto& table : *tables) {
        if (!table.is_string()) return std::nullopt;
        note.tables.insert(table.get<std::string>());
    }
    if (const auto user = body.find("u"); user != body.end()) {
        const auto version = body.find("v");
        if (!user->is_string() || version == body.end() || !version->is_number_integer()) return std::nullopt;
        note.user_id = user->get<std::string>();
        note.version = version->get<std::int64_t>();
    }
    return note;
}

}  // namespace moradune::server::sync
