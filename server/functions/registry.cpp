/*
 * Keeps the catalogue of callable functions and turns the JSON arguments of a call into checked
 * C++ values. Definitions go into a map keyed by name, which a caller searches with find. A
 * handler wraps its arguments in an Args, whose constructor rejects a non-object and unexpected
 * names before a value is read. The typed readers then build on one another, from find through at
 * and string or integer to the narrower checks. A failed check ends in a thrown FunctionError that
 * carries a message and machine-readable details.
 */
#include "functions/registry.hpp"

#include <algorithm>
#include <cctype>

#include "text/trim.hpp"

namespace moradune::server::functions {
namespace {

// Accepts a JSON number in whichever form the parser stored it, provided it is exactly whole: 3
// and 3.0 both give 3, while 3.5 and the string "3" give nothing.
std::optional<std::int64_t> whole_number(const Json& value) {
    // Beyond 2^63 - 1 an unsigned number would wrap around to a negative one.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)
                   ? std::optional(static_cast<std::int64_t>(value.get<std::uint64_t>()))
                   : std::nullopt;
    // nlohmann's is_number_integer is true for unsigned numbers too, so the unsigned case has to
    // be dealt with first; only signed values get this far.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // The range test must precede the cast, because converting a double outside the int64
        // range is undefined behaviour. The bounds are 2^53 either way, beyond which a double
        // cannot hold every whole number. NaN fails the comparisons and is turned down.
        const double number = value.get<double>();
        // Clients written in JavaScript send every number as a double.
        if (number >= -9.007199254740992e15 && number <= 9.007199254740992e15 &&
            number == static_cast<double>(static_cast<std::int64_t>(number)))
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace

// The reference points into this context, so it is valid only while the context lives and user_id
// is not reassigned.
const std::string& CallContext::user() const {
    if (!user_id) throw FunctionError(ErrorCode::not_authenticated, "Not authenticated");
    return *user_id;
}

void Registry::add(FunctionDef def) {
    if (functions_.count(def.name)) throw std::logic_error("function registered twice: " + def.name);
    // The key is a copy of its own, so the stored definition still carries its name after both are
    // moved into the map.
    std::string name = def.name;
    functions_.emplace(std::move(name), std::move(def));
}

// The `true` is needs_session. list_patch and writes_when_run stay empty, so a query that wants
// either must be registered through the other overload.
void Registry::add(std::string name, Kind kind, Handler handler, FunctionDoc doc) {
    add({std::move(name), kind, true, std::move(handler), std::move(doc)});
}

// Gives null for an unknown name. The pointer refers to a map node, which later additions do not
// move, so it holds as long as the registry does.
const FunctionDef* Registry::find(const std::string& name) const {
    const auto it = functions_.find(name);
    return it == functions_.end() ? nullptr : &it->second;
}

// Names come out sorted, because std::map iterates in key order.
std::vector<std::string> Registry::names() const {
    std::vector<std::string> names;
    for (const auto& [name, def] : functions_) names.push_back(name);
    return names;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts once
// by its first byte: "é" is C3 A9 and counts as 1.
std::size_t character_count(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](unsigned char byte) { return (byte & 0xC0) != 0x80; }));
}

// Hex digits of either case pass, and the text is not normalised: "#A0b1C2" is accepted as it
// stands.
bool is_colour(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Both fields need two digits, so "09:30" passes, "9:30" fails on length and "24:00" on the hour.
// Checking the length first keeps the fixed indexes in range.
bool is_time_of_day(const std::string& text) {
    if (text.size() != 5 || text[2] != ':') return false;
    for (int i : {0, 1, 3, 4})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    return hour < 24 && minute < 60;
}

// Only a reference to the JSON is kept, so the object passed in must outlive this Args; a
// temporary would leave it dangling.
Args::Args(const Json& args, std::initializer_list<const char*> allowed, std::string prefix)
    : args_(args), prefix_(std::move(prefix)) {
    // The message path drops the prefix's last character, its dot: with prefix "move." the
    // argument is reported as "move", and without a prefix as "args".
    if (!args_.is_object())
        throw FunctionError(
            ErrorCode::invalid_argument, "Invalid arguments: expected an object",
            {{"argument", prefix_.empty() ? "args" : prefix_.substr(0, prefix_.size() - 1)}, {"problem", "wrongType"}});
    // This looks at keys alone, so an unexpected name is refused even when its value is null.
    for (const auto& [key, value] : args_.items()) {
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* name) { return key == name; }))
            refuse(key.c_str(), "unexpected", "not expected");
    }
}

// `argument` and `problem` are set after the limits are taken over, so they win over equal keys in
// `limits`. With prefix "move." and name "id" the argument becomes "move.id".
void Args::refuse(const char* name, const char* problem, const std::string& why, Json limits) const {
    Json details = std::move(limits);
    details["argument"] = prefix_ + name;
    details["problem"] = problem;
    throw FunctionError(ErrorCode::invalid_argument, "Invalid argument `" + prefix_ + name + "`: " + why,
                        std::move(details));
}

const Json* Args::find(const char* name) const {
    const auto it = args_.find(name);
    // null counts as absent: optional fields are omitted, and a client that sends null means the same.
    return it == args_.end() || it->is_null() ? nullptr : &*it;
}

const Json& Args::at(const char* name) const {
    const Json* value = find(name);
    if (!value) refuse(name, "required", "required");
    return *value;
}

bool Args::has(const char* name) const { return find(name) != nullptr; }

std::string Args::string(const char* name) const {
    const Json& value = at(name);
    if (!value.is_string()) refuse(name, "wrongType", "expected a string");
    return value.get<std::string>();
}

// The optional readers share this pattern: an absent or null argument gives nothing, but one that
// is present goes through the required reader and is refused if it is wrong.
std::optional<std::string> Args::optional_string(const char* name) const {
    if (!has(name)) return std::nullopt;
    return string(name);
}

std::string Args::text(const char* name, std::size_t max_characters) const {
    std::string value = string(name);
    // PostgreSQL would keep a text only up to a U+0000 and SQLite all of it: neither may differ from what was sent.
    if (value.find('\0') != std::string::npos) refuse(name, "notAllowed", "must not contain the character U+0000");
    // The limit counts characters, not bytes, so a text of accented letters may take more bytes
    // than `max_characters`. An empty text passes.
    if (character_count(value) > max_characters)
        refuse(name, "tooLong", "must be at most " + std::to_string(max_characters) + " characters",
               {{"maxCharacters", max_characters}});
    return value;
}

std::optional<std::string> Args::optional_text(const char* name, std::size_t max_characters) const {
    if (!has(name)) return std::nullopt;
    return text(name, max_characters);
}

std::string Args::nonempty_text(const char* name, std::size_t max_characters) const {
    // The length is checked before trimming, so whatever trim removes still counts towards the
    // limit.
    std::string value = text::trim(text(name, max_characters));
    if (value.empty()) refuse(name, "empty", "must not be empty");
    return value;
}

std::int64_t Args::integer(const char* name) const {
    const auto number = whole_number(at(name));
    if (!number) refuse(name, "wrongType", "expected a whole number");
    return *number;
}

std::optional<std::int64_t> Args::optional_integer(const char* name) const {
    if (!has(name)) return std::nullopt;
    return integer(name);
}

// Both ends are allowed: with 1 to 7, the values 1 and 7 pass while 0 and 8 are refused.
std::int64_t Args::integer_in(const char* name, std::int64_t min, std::int64_t max) const {
    const std::int64_t number = integer(name);
    if (number < min || number > max)
        refuse(name, "outOfRange", "must be from " + std::to_string(min) + " to " + std::to_string(max),
               {{"min", min}, {"max", max}});
    return number;
}

std::optional<std::int64_t> Args::optional_integer_in(const char* name, std::int64_t min, std::int64_t max) const {
    if (!has(name)) return std::nullopt;
    return integer_in(name, min, max);
}

std::int64_t Args::instant(const char* name) const {
    const std::int64_t number = integer(name);
    if (number < 0 || number > limits::kLastInstant)
        refuse(name, "outOfRange", "must be a time from 1970 to 9999 (epoch ms)",
               {{"min", 0}, {"max", limits::kLastInstant}});
    return number;
}

std::optional<std::int64_t> Args::optional_instant(const char* name) const {
    if (!has(name)) return std::nullopt;
    return instant(name);
}

// No conversion takes place: 0, 1 and "true" are refused as wrongType.
bool Args::boolean(const char* name) const {
    const Json& value = at(name);
    if (!value.is_boolean()) refuse(name, "wrongType", "expected true or false");
    return value.get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* name) const {
    if (!has(name)) return std::nullopt;
    return boolean(name);
}

// The comparison is exact, including case. The permitted values go into both the message and
// `details.values`.
std::string Args::one_of(const char* name, std::initializer_list<const char*> values) const {
    const std::string text = string(name);
    if (std::none_of(values.begin(), values.end(), [&](const char* v) { return text == v; })) {
        std::string list;
        for (const char* v : values) list += (list.empty() ? "" : ", ") + std::string("\"") + v + "\"";
        refuse(name, "notAllowed", "must be one of " + list, {{"values", Json(values)}});
    }
    return text;
}

std::string Args::colour(const char* name) const {
    const std::string text = string(name);
    if (!is_colour(text)) refuse(name, "notAllowed", "expected a colour \"#rrggbb\"", {{"format", "#rrggbb"}});
    return text;
}

std::optional<std::string> Args::optional_colour(const char* name) const {
    if (!has(name)) return std::nullopt;
    return colour(name);
}

std::string Args::time_of_day(const char* name) const {
    const std::string text = string(name);
    if (!is_time_of_day(text)) refuse(name, "notAllowed", "expected a time \"HH:MM\"", {{"format", "HH:MM"}});
    return text;
}

// Order and duplicates are kept, and an empty list is accepted. One item that is not a string
// refuses the whole argument.
std::vector<std::string> Args::string_list(const char* name) const {
    const Json& value = at(name);
    if (!value.is_array()) refuse(name, "wrongType", "expected a list");
    std::vector<std::string> items;
    for (const Json& item : value) {
        if (!item.is_string()) refuse(name, "wrongType", "expected a list of strings");
        items.push_back(item.get<std::string>());
    }
    return items;
}

std::vector<std::int64_t> Args::integer_list_in(const char* name, std::int64_t min, std::int64_t max) const {
    const Json& value = at(name);
    if (!value.is_array()) refuse(name, "wrongType", "expected a list");
    std::vector<std::int64_t> items;
    for (const Json& item : value) {
        const auto number = whole_number(item);
        // An item that is not a whole number is reported as outOfRange along with those beyond the
        // bounds; wrongType is used only when the argument is no list.
        if (!number || *number < min || *number > max)
            refuse(name, "outOfRange",
                   "expected whole numbers from " + std::to_string(min) + " to " + std::to_string(max),
                   {{"min", min}, {"max", max}});
        items.push_back(*number);
    }
    return items;
}

// The result refers into the caller's JSON instead of copying it, so it can be wrapped in a nested
// Args for as long as that JSON lives.
const Json& Args::object(const char* name) const {
    const Json& value = at(name);
    if (!value.is_object()) refuse(name, "wrongType", "expected an object");
    return value;
}

// std::optional cannot hold a reference, hence the wrapper; the object itself is not copied.
std::optional<std::reference_wrapper<const Json>> Args::optional_object(const char* name) const {
    if (!has(name)) return std::nullopt;
    return std::cref(object(name));
}

}  // namespace moradune::server::functions
