/*
 * Turns client text into typed messages and server results into JSON text. parse checks the
 * nesting, parses, and picks a parser by `type`; each parser reads its fields through id_field,
 * text_field and read_target and answers a bad field with a Refusal instead of throwing. The
 * printing functions build on print, except for query updates and transitions that are joined from
 * text already printed.
 */
#include "sync/protocol.hpp"

#include <cctype>

namespace moradune::server::sync::protocol {
namespace {

// Up to this value a double holds every whole number exactly, so an id survives a client that
// keeps numbers as doubles.
constexpr std::int64_t kMaxId = (std::int64_t{1} << 53) - 1;

// Deeper nesting than any message needs is refused before parsing, so that no recursive
// walk over the value (comparison, printing, destruction) can exhaust the stack.
bool nested_too_deep(std::string_view text) {
    // Only strings and brackets are tracked, so that a bracket inside a text does not count as
    // nesting.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            // Stray closing brackets can take this below zero, but the parser then refuses the
            // text at the first of them.
            --depth;
        }
    }
    return false;
}

// A missing field, a wrong type and a number out of range all give nullopt, so callers report them
// alike.
std::optional<std::int64_t> id_field(const Json& message, const char* name) {
    const auto it = message.find(name);
    if (it == message.end()) return std::nullopt;
    // Asked first because is_number_integer is also true for unsigned numbers, and a large one
    // would not fit the signed type.
    if (it->is_number_unsigned()) {
        const auto number = it->get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(kMaxId)) return static_cast<std::int64_t>(number);
    } else if (it->is_number_integer()) {
        const auto number = it->get<std::int64_t>();
        if (number >= 0 && number <= kMaxId) return number;
    } else if (it->is_number_float()) {
        // JavaScript clients send every number as a double.
        const double number = it->get<double>();
        // The range is checked before the cast, which is undefined for a double too large for the
        // integer. Then 3.0 passes as 3, while 3.5 is cut to 3, differs and is refused.
        if (number >= 0 && number <= static_cast<double>(kMaxId) &&
            number == static_cast<double>(static_cast<std::int64_t>(number)))
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

const std::string* text_field(const Json& message, const char* name) {
    const auto it = message.find(name);
    // The pointer leads into `message` and is valid only as long as that is neither changed nor
    // destroyed.
    return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

using functions::ErrorCode;

// `field`: the message's field at fault, when one is.
Json unreadable(const std::string& message, const char* field = nullptr) {
    Json details = Json::object();
    if (field) details["field"] = field;
    return functions::error_body(ErrorCode::invalid_message, message, std::move(details));
}

Refusal refuse(const std::string& message, const char* field = nullptr) {
    // No id goes with the refusal, as this is used where none has been read or the message has
    // none.
    return Refusal{unreadable(message, field), std::nullopt, std::nullopt};
}

// The function and arguments of a subscribe, mutation or action; a refusal names the field.
std::optional<Json> read_target(const Json& message, std::string& function, Json& args) {
    // Returns the problem, or nullopt once both outputs are filled. `function` may already be set
    // when `args` is refused.
    const std::string* name = text_field(message, "function");
    if (name == nullptr) return unreadable("Invalid message: `function` must be a text", "function");
    function = *name;
    // `args` is required even for a function that takes none; an empty object will do. Its refusal
    // has a different error code from that of a bad `function`.
    const auto it = message.find("args");
    if (it == message.end() || !it->is_object())
        return functions::error_body(ErrorCode::invalid_argument, "Invalid arguments: expected an object",
                                     {{"argument", "args"}, {"problem", "wrongType"}});
    args = *it;
    return std::nullopt;
}

ClientMessage parse_subscription(const Json& message, bool subscribe) {
    const auto query_id = id_field(message, "queryId");
    if (!query_id) return refuse("Invalid message: `queryId` must be a whole number from 0 to 2^53 - 1", "queryId");
    // An unsubscribe needs only the id, so `function` and `args` are not looked at.
    if (!subscribe) return Unsubscribe{*query_id};
    Subscribe parsed{*query_id, {}, {}};
    // From here the id is known and goes with the refusal, so that the client can tell which
    // subscription failed.
    if (auto problem = read_target(message, parsed.function, parsed.args))
        return Refusal{std::move(*problem), query_id, std::nullopt};
    return parsed;
}

ClientMessage parse_call(const Json& message, Kind kind) {
    const auto request_id = id_field(message, "requestId");
    if (!request_id)
        return refuse("Invalid message: `requestId` must be a whole number from 0 to 2^53 - 1", "requestId");
    Call parsed{kind, *request_id, {}, {}};
    // Carries the request id and the kind, which together say which call was refused.
    if (auto problem = read_target(message, parsed.function, parsed.args))
        return Refusal{std::move(*problem), std::nullopt, request_id, kind};
    return parsed;
}

bool is_client_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxClientIdLength) return false;
    // Read as unsigned char because isalnum is undefined for negative values, which a plain char
    // may give for bytes above 127.
    for (const unsigned char c : id)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

ClientMessage parse_connect(const Json& message) {
    const std::string* version = text_field(message, "clientVersion");
    // size() counts bytes, so a text with characters outside ASCII reaches the limit sooner.
    if (version == nullptr || version->empty() || version->size() > kMaxClientVersionLength)
        return refuse("Invalid message: `clientVersion` must be a text of 1 to 64 characters", "clientVersion");
    Connect parsed{*version, "UTC", std::nullopt};
    // A null zone counts as none and leaves the default UTC; `clientId` below treats null the same
    // way.
    if (const auto zone = message.find("timeZone"); zone != message.end() && !zone->is_null()) {
        if (!zone->is_string() || !is_time_zone_name(zone->get<std::string>()))
            return refuse("Invalid message: `timeZone` must be an IANA time zone name", "timeZone");
        parsed.time_zone = zone->get<std::string>();
    }
    if (const auto id = message.find("clientId"); id != message.end() && !id->is_null()) {
        if (!id->is_string() || !is_client_id(id->get<std::string>()))
            return refuse("Invalid message: `clientId` must be 1 to 64 letters, digits, '-' or '_'", "clientId");
        parsed.client_id = id->get<std::string>();
    }
    return parsed;
}

ClientMessage parse_authenticate(const Json& message) {
    const auto token = message.find("token");
    // A missing or null token is a valid message, giving an Authenticate without a token.
    if (token == message.end() || token->is_null()) return Authenticate{};
    if (!token->is_string()) return refuse("Invalid message: `token` must be a text", "token");
    return Authenticate{token->get<std::string>()};
}

// Invalid UTF-8 becomes a replacement character, so printing a message does not throw because of
// it.
std::string print(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

ClientMessage parse(std::string_view text) {
    if (nested_too_deep(text)) return refuse("Malformed message: nested too deep");
    // With exceptions off, a syntax error gives a discarded value, which the next line tests.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return refuse("Malformed message: not JSON");
    if (!message.is_object()) return refuse("Malformed message: not a JSON object");
    const std::string* type = text_field(message, "type");
    if (type == nullptr) return refuse("Invalid message: `type` must be a text", "type");
    if (*type == "connect") return parse_connect(message);
    if (*type == "authenticate") return parse_authenticate(message);
    if (*type == "subscribe") return parse_subscription(message, true);
    if (*type == "unsubscribe") return parse_subscription(message, false);
    if (*type == "mutation") return parse_call(message, Kind::mutation);
    if (*type == "action") return parse_call(message, Kind::action);
    return refuse("Invalid message: unknown type \"" + *type + "\"", "type");
}

// Checks the form only, not whether such a zone exists: `Europe/Paris` and `Etc/GMT+5` pass,
// `/UTC` and `Europe//Paris` do not.
bool is_time_zone_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '/' && c != '_' && c != '-' && c != '+') return false;
    return true;
}

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::query: return "query";
        case Kind::mutation: return "mutation";
        case Kind::action: return "action";
    }
    return "function";
}

std::string connected() { return print({{"type", "connected"}, {"protocolVersion", kProtocolVersion}}); }

std::string auth(bool authenticated, const std::optional<std::string>& message) {
    Json body{{"type", "auth"}, {"authenticated", authenticated}};
    if (message) body["message"] = *message;
    return print(body);
}

std::string query_update(std::int64_t query_id, Json body) {
    // `body` is taken by value, so the id is added to this function's own object and not to the
    // caller's.
    body["queryId"] = query_id;
    return print(body);
}

std::string query_update_from(std::int64_t query_id, std::string_view members) {
    // `members` must be at least one printed JSON member without the outer braces: id 7 with
    // `"a":1` gives `{"queryId":7,"a":1}`.
    return R"({"queryId":)" + std::to_string(query_id) + "," + std::string(members) + "}";
}

std::string transition(std::int64_t version, const std::vector<std::string>& queries) {
    // Each entry must already be a printed JSON value; they are joined unchecked, without parsing
    // or printing them again. No entries gives an empty array.
    std::string text = R"({"type":"transition","version":)" + std::to_string(version) + R"(,"queries":[)";
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (i) text += ',';
        text += queries[i];
    }
    return text + "]}";
}

std::string call_success(Kind kind, std::int64_t request_id, const Json& value, std::int64_t version) {
    Json body{{"type", kind == Kind::mutation ? "mutationResult" : "actionResult"},
              {"requestId", request_id},
              {"ok", true},
              {"value", value}};
    // Only a mutation's result carries the version; for other kinds the argument is ignored.
    if (kind == Kind::mutation) body["version"] = version;
    return print(body);
}

std::string call_failure(Kind kind, std::int64_t request_id, const Json& error) {
    return print({{"type", kind == Kind::mutation ? "mutationResult" : "actionResult"},
                  {"requestId", request_id},
                  {"ok", false},
                  {"error", error}});
}

std::string error(const Json& body) {
    // Works on a copy and sets `type` last, replacing one the body may already have.
    Json message = body;
    message["type"] = "error";
    return print(message);
}

}  // namespace moradune::server::sync::protocol
