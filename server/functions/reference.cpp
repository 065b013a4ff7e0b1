#include "functions/reference.hpp"

#include "records/calendar.hpp"
#include "records/category.hpp"
#include "records/completion_mark.hpp"
#include "records/notification_preferences.hpp"
#include "records/recurring_rule.hpp"
#include "records/schema.hpp"
#include "records/task.hpp"
#include "records/work_span.hpp"
#include "sync/protocol.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace moradune::server::functions {
namespace {

using Json = nlohmann::json;

const char* kind_text(Kind kind) {
    switch (kind) {
        case Kind::query: return "query";
        case Kind::mutation: return "mutation";
        case Kind::action: return "action";
    }
    return "function";
}

// The records results name, by the names the reference gives them.
Json record_schemas() {
    return {{"CalendarOverview", records::schema_of<records::CalendarOverview>()},
            {"Category", records::schema_of<records::Category>()},
            {"CompletionMark", records::schema_of<records::CompletionMark>()},
            {"GoogleEvent", records::schema_of<records::GoogleEvent>()},
            {"NotificationPreferences", records::schema_of<records::NotificationPreferences>()},
            {"RecurringRule", records::schema_of<records::RecurringRule>()},
            {"Task", records::schema_of<records::Task>()},
            {"WorkSpan", records::schema_of<records::WorkSpan>()}};
}

// ---- Markdown ----

std::string escaped(std::string text) {
    std::string out;
    for (const char c : text) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

// The anchor a Markdown renderer gives a heading: lower case, without punctuation.
std::string anchor(const std::string& heading) {
    std::string out;
    for (const unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(std::tolower(c));
        else if (c == ' ') out += '-';
    }
    return out;
}

std::string number(const Json& value) { return value.dump(); }

std::string type_text(const Json& schema);

std::string fields_text(const Json& schema) {
    std::string text;
    for (const auto& [name, field] : schema["properties"].items()) {
        text += (text.empty() ? "" : ", ") + ("`" + name + "` ") + type_text(field);
    }
    return "object: " + text;
}

std::string type_text(const Json& schema) {
    if (schema.contains("$ref")) {
        const std::string name = schema["$ref"].get<std::string>().substr(std::string("#/$defs/").size());
        return "[" + name + "](#" + anchor(name) + ")";
    }
    if (schema.contains("oneOf")) {
        std::string text;
        for (const auto& option : schema["oneOf"]) text += (text.empty() ? "" : " or ") + type_text(option);
        return text;
    }
    const std::string type = schema.value("type", "");
    if (type == "string") {
        if (schema.contains("enum")) {
            std::string values;
            for (const auto& value : schema["enum"]) values += (values.empty() ? "" : ", ") + value.dump();
            return "one of " + values;
        }
        if (schema.contains("pattern")) {
            const std::string pattern = schema["pattern"];
            if (pattern == "^#[0-9A-Fa-f]{6}$") return "colour \"#rrggbb\"";
            if (pattern.starts_with("^([01][0-9]|2[0-3])")) return "time \"HH:MM\"";
            return "text matching `" + pattern + "`";
        }
        if (schema.value("format", "") == "id") return "id";
        if (schema.contains("maxLength")) {
            const std::string from = schema.value("minLength", 0) > 0 ? "1 to " : "at most ";
            return "text of " + from + number(schema["maxLength"]) + " characters";
        }
        return "text";
    }
    if (type == "integer") {
        if (schema.value("format", "") == "epoch-ms") return "time (epoch ms, 1970 to 9999)";
        if (schema.contains("minimum"))
            return "whole number from " + number(schema["minimum"]) + " to " + number(schema["maximum"]);
        return "whole number";
    }
    if (type == "number") return "number";
    if (type == "boolean") return "true or false";
    if (type == "null") return "null";
    if (type == "array") return "list of " + type_text(schema["items"]);
    if (type == "object") return schema.contains("properties") ? fields_text(schema) : "object";
    return "any JSON value";
}

void argument_rows(std::string& out, const Json& schema, const std::string& prefix) {
    const auto& required = schema["required"];
    for (const auto& [name, field] : schema["properties"].items()) {
        const bool needed = std::find(required.begin(), required.end(), name) != required.end();
        const bool nested = field.value("type", "") == "object" && field.contains("properties");
        out += "| `" + prefix + name + "` | " + (nested ? "object" : escaped(type_text(field))) + " | " +
               (needed ? "yes" : "no") + " | " + escaped(field.value("description", "")) + " |\n";
        if (nested) argument_rows(out, field, prefix + name + ".");
    }
}

void record_rows(std::string& out, const Json& schema) {
    const auto& required = schema["required"];
    out += "| field | type | always there |\n|---|---|---|\n";
    for (const auto& [name, field] : schema["properties"].items()) {
        const bool always = std::find(required.begin(), required.end(), name) != required.end();
        out += "| `" + name + "` | " + escaped(type_text(field)) + " | " + (always ? "yes" : "no") + " |\n";
    }
}

}  // namespace

nlohmann::json describe_functions(const Registry& registry) {
    Json codes = Json::array();
    for (const auto& info : error_codes()) codes.push_back({{"code", info.name}, {"meaning", info.meaning}});
    Json functions = Json::array();
    for (const auto& name : registry.names()) {
        const FunctionDef& def = *registry.find(name);
        Json refusals = Json::array();
        for (const ErrorCode code : def.doc.refusals) refusals.push_back(code_name(code));
        functions.push_back({{"name", def.name},
                             {"kind", kind_text(def.kind)},
                             {"needsSession", def.needs_session},
                             {"summary", def.doc.summary},
                             {"arguments", schema::object(def.doc.arguments)},
                             {"result", def.doc.result.is_null() ? Json::object() : def.doc.result},
                             {"refusals", std::move(refusals)}});
    }
    return {{"protocolVersion", sync::protocol::kProtocolVersion},
            {"errorCodes", std::move(codes)},
            {"$defs", record_schemas()},
            {"functions", std::move(functions)}};
}

std::string functions_markdown(const nlohmann::json& description) {
    std::string out =
        "# Function reference\n\n"
        "<!-- Generated by `moradune-server --describe-functions=markdown` (`make functions-doc`) from the "
        "registry's own definitions; a test fails when this file differs. Do not edit. -->\n\n"
        "Every function of the backend, as a client calls it over the sync protocol ([protocol.md](protocol.md)): "
        "queries with `subscribe`, mutations with `mutation`, actions with `action`. The same description is "
        "printed as JSON, with JSON Schema for arguments and results, by `moradune-server --describe-functions`.\n\n"
        "Protocol version: " +
        description["protocolVersion"].dump() + ".\n\n";

    out +=
        "## Error codes\n\n"
        "Every refusal is `{\"message\", \"code\", \"details\", \"data\"?}`. A client chooses its words by `code` "
        "and `details`; `message` is an English sentence for logs. Every function may refuse with "
        "`invalid_argument` and `internal`, one that needs a session with `not_authenticated`, and one "
        "that writes with `storage_unavailable`; the functions below list the codes they may give beyond "
        "those.\n\n"
        "| `code` | meaning |\n|---|---|\n";
    for (const auto& code : description["errorCodes"])
        out += "| `" + code["code"].get<std::string>() + "` | " + escaped(code["meaning"]) + " |\n";

    std::map<std::string, std::vector<const Json*>> modules;
    for (const auto& function : description["functions"]) {
        const std::string name = function["name"];
        modules[name.substr(0, name.find('.'))].push_back(&function);
    }
    out += "\n## Functions\n\n| function | kind | session | what it does |\n|---|---|---|---|\n";
    for (const auto& function : description["functions"]) {
        const std::string name = function["name"];
        out += "| [`" + name + "`](#" + anchor(name) + ") | " + function["kind"].get<std::string>() + " | " +
               (function["needsSession"].get<bool>() ? "needed" : "not needed") + " | " + escaped(function["summary"]) +
               " |\n";
    }
    for (const auto& [module, functions] : modules) {
        out += "\n## " + module + "\n";
        for (const Json* function : functions) {
            const std::string name = (*function)["name"];
            out += "\n### " + name + "\n\n" + (*function)["kind"].get<std::string>() + ", " +
                   ((*function)["needsSession"].get<bool>() ? "needs a session" : "answers without a session") + ". " +
                   (*function)["summary"].get<std::string>() + "\n\n";
            const Json& arguments = (*function)["arguments"];
            if (arguments["properties"].empty()) {
                out += "Arguments: none (`{}`).\n\n";
            } else {
                out += "| argument | type | required | meaning |\n|---|---|---|---|\n";
                argument_rows(out, arguments, "");
                out += "\n";
            }
            const Json& result = (*function)["result"];
            if (result.value("type", "") == "object" && !result.value("properties", Json::object()).empty()) {
                out += "Result: an object.\n\n| field | type | always there | meaning |\n|---|---|---|---|\n";
                argument_rows(out, result, "");
            } else {
                out += "Result: " + type_text(result) + ".\n";
            }
            std::string refusals;
            for (const auto& code : (*function)["refusals"])
                refusals += (refusals.empty() ? "" : ", ") + ("`" + code.get<std::string>() + "`");
            if (!refusals.empty()) out += "\nAlso refuses with: " + refusals + ".\n";
        }
    }
    out += "\n## Records\n";
    for (const auto& [name, schema] : description["$defs"].items()) {
        out += "\n### " + name + "\n\n";
        record_rows(out, schema);
    }
    return out;
}

}  // namespace moradune::server::functions
