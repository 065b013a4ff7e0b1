/*
 * Converts between a shortcut's text and its key code with modifier bits, using one static table
 * for both directions. Parsing accepts modifiers in any order and under several names, while
 * writing uses one fixed order and one name each. A round trip therefore normalizes the text:
 * "Cmd+Ctrl+K" comes back as "Ctrl+Super+K".
 */
#include "hotkey/shortcut_text.hpp"

#include <utility>

namespace moradune::shell::hotkey {
namespace {

using namespace platform;

struct KeyEntry {
    std::string_view name;
    int64_t code;
};

// Codes of the keys that carry these characters on the ANSI layout.
constexpr KeyEntry kKeys[] = {
    {"A", 0},    {"S", 1},     {"D", 2},     {"F", 3},     {"H", 4},     {"G", 5},     {"Z", 6},      {"X", 7},
    {"C", 8},    {"V", 9},     {"B", 11},    {"Q", 12},    {"W", 13},    {"E", 14},    {"R", 15},     {"Y", 16},
    {"T", 17},   {"1", 18},    {"2", 19},    {"3", 20},    {"4", 21},    {"6", 22},    {"5", 23},     {"=", 24},
    {"9", 25},   {"7", 26},    {"-", 27},    {"8", 28},    {"0", 29},    {"]", 30},    {"O", 31},     {"U", 32},
    {"[", 33},   {"I", 34},    {"P", 35},    {"L", 37},    {"J", 38},    {"'", 39},    {"K", 40},     {";", 41},
    {"\\", 42},  {",", 43},    {"/", 44},    {"N", 45},    {"M", 46},    {".", 47},    {"Space", 49}, {"`", 50},
    {"F1", 122}, {"F2", 120},  {"F3", 99},   {"F4", 118},  {"F5", 96},   {"F6", 97},   {"F7", 98},    {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},  {"F16", 106},
    {"F17", 64}, {"F18", 79},  {"F19", 80},  {"F20", 90},
};

// None means "not a modifier", and parse_shortcut then tries the token as a key. "ctrl" in lower
// case matches neither, so it clears the key.
std::optional<uint64_t> modifier_bit(std::string_view token) {
    if (token == "Cmd" || token == "Command" || token == "Super") return kCommand;
    if (token == "Ctrl" || token == "Control") return kControl;
    if (token == "Alt" || token == "Option") return kOption;
    if (token == "Shift") return kShift;
    return std::nullopt;
}

}  // namespace

// The optional matters because 0 is a real code, that of "A"; it cannot stand for a missing key.
std::optional<int64_t> key_code(std::string_view name) {
    for (const KeyEntry& entry : kKeys)
        if (entry.name == name) return entry.code;
    return std::nullopt;
}

// No code occurs twice in the table, so a name turned into a code comes back unchanged.
std::optional<std::string_view> key_name(int64_t code) {
    for (const KeyEntry& entry : kKeys)
        if (entry.code == code) return entry.name;
    return std::nullopt;
}

std::optional<KeyCombo> parse_shortcut(std::string_view text) {
    uint64_t mask = 0;
    std::optional<int64_t> key;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('+', start);
        // The last token runs to the end of the text. After a trailing '+' that token is empty, so
        // "Ctrl+A+" loses its key and is invalid.
        const std::string_view token =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (const auto bit = modifier_bit(token)) {
            mask |= *bit;
        } else {
            // Assigned even when the lookup fails: "Ctrl+A+B" yields B, and "Ctrl+A+Foo" yields no
            // key.
            key = key_code(token);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A bare "K" is refused for its empty mask, a bare "Ctrl" for its missing key.
    if (mask == 0 || !key) return std::nullopt;
    return KeyCombo{*key, mask};
}

std::string shortcut_text(const KeyCombo& combo) {
    const auto name = key_name(combo.key);
    if (!name) return {};
    std::string text;
    for (const auto& [bit, token] : {std::pair{kControl, "Ctrl"}, std::pair{kOption, "Alt"}, std::pair{kShift, "Shift"},
                                     std::pair{kCommand, "Super"}}) {
        if (combo.modifiers & bit) text += std::string(token) + "+";
    }
    return text + std::string(*name);
}

}  // namespace moradune::shell::hotkey
