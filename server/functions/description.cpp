/*
 * Builds the JSON Schema fragments and argument entries from which function descriptions are put
 * together. The simple builders each return a fresh fragment, and list, object and nullable nest
 * such fragments into larger ones. The result only describes values; no value is checked here.
 */
#include "functions/description.hpp"

#include "functions/registry.hpp"

namespace moradune::server::functions {
namespace schema {

Json text(std::size_t max_characters) { return {{"type", "string"}, {"maxLength", max_characters}}; }

// A schema's minLength counts blanks too, so " " would satisfy it; the trimming rule can only be
// told in words, which object() later joins to the field's meaning.
Json nonempty_text(std::size_t max_characters) {
    Json value = text(max_characters);
    value["minLength"] = 1;
    value["description"] = "trimmed; not empty";
    return value;
}

Json id() { return {{"type", "string"}, {"format", "id"}}; }  // one the backend gave

Json integer() { return {{"type", "integer"}}; }

Json integer(std::int64_t min, std::int64_t max) { return {{"type", "integer"}, {"minimum", min}, {"maximum", max}}; }

Json instant() {
    return {{"type", "integer"}, {"minimum", 0}, {"maximum", limits::kLastInstant}, {"format", "epoch-ms"}};
}

Json boolean() { return {{"type", "boolean"}}; }

Json one_of(std::initializer_list<const char*> values) { return {{"type", "string"}, {"enum", Json(values)}}; }

Json colour() { return {{"type", "string"}, {"pattern", "^#[0-9A-Fa-f]{6}$"}}; }

Json time_of_day() { return {{"type", "string"}, {"pattern", "^([01][0-9]|2[0-3]):[0-5][0-9]$"}}; }

Json list(Json item) { return {{"type", "array"}, {"items", std::move(item)}}; }

Json object(const std::vector<ArgumentDoc>& fields) {
    Json properties = Json::object();
    Json names = Json::array();
    for (const auto& field : fields) {
        Json value = field.schema;
        // A note left by a builder goes in brackets after the meaning: "the name" on a
        // nonempty_text field becomes "the name (trimmed; not empty)". The field's schema must be
        // a JSON object, since value() throws on other types.
        const std::string note = value.value("description", "");
        value["description"] = note.empty() ? field.meaning : field.meaning + " (" + note + ")";
        properties[field.name] = std::move(value);
        if (field.required) names.push_back(field.name);
    }
    return {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(names)},
            {"additionalProperties", false}};
}

Json nothing() { return {{"type", "null"}}; }

// oneOf demands exactly one match, so the wrapped schema must not accept null itself: in
// nullable(nullable(x)) null would match both branches and fail.
Json nullable(Json value) { return {{"oneOf", Json::array({std::move(value), nothing()})}}; }

Json record(const char* name) { return {{"$ref", std::string("#/$defs/") + name}}; }

}  // namespace schema

ArgumentDoc required(std::string name, nlohmann::json schema, std::string meaning) {
    return {std::move(name), std::move(schema), true, std::move(meaning)};
}

ArgumentDoc optional(std::string name, nlohmann::json schema, std::string meaning) {
    return {std::move(name), std::move(schema), false, std::move(meaning)};
}

}  // namespace moradune::server::functions
