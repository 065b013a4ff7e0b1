#pragma once
// The shortcut's text form ("Ctrl+Alt+Space", "Shift+Super+K") and the key table behind it.
// The file's grammar also takes the older names "Cmd", "Command", "Control" and "Option".
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace moradune::shell::hotkey {

using platform::KeyCombo;

// Bound by no desktop or input method in reserved_shortcuts.tsv (a test holds it to that);
// Alt+Space is the window menu or KRunner almost everywhere.
inline constexpr std::string_view kDefaultShortcut = "Ctrl+Alt+Space";

// The key table, both ways: names of the letter, digit, punctuation, space and function keys.
std::optional<int64_t> key_code(std::string_view name);
std::optional<std::string_view> key_name(int64_t code);

// Reads tokens left to right: modifiers accumulate, a key name sets the key, any other token
// (an empty one too) clears it. Valid with at least one modifier and a key; case-sensitive.
std::optional<KeyCombo> parse_shortcut(std::string_view text);

// The recorder's form: "Ctrl", "Alt", "Shift", "Super" in that order, then the key's name.
// Empty when the key is not in the table.
std::string shortcut_text(const KeyCombo& combo);

}  // namespace moradune::shell::hotkey
