#pragma once
// The combinations that desktops and input methods bind by default (reserved_shortcuts.tsv,
// derived from their Debian packages by scripts/derive-reserved-shortcuts), and which of them
// the running session holds. A window manager's binding is a grab we may lose a race for; an
// input method takes its keys without any grab, so only the table tells.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace moradune::shell::hotkey {

struct ReservedShortcut {
    std::string combination;  // shortcut text, "Ctrl+Alt+T"
    std::string desktop;      // an $XDG_CURRENT_DESKTOP name, or "ibus", "fcitx5", "mozc"
    std::string owner;        // the program that binds it
    std::string package;
    std::string path;  // inside the package
    std::string action;
};

// Tab-separated rows under a header line; '#' lines are comments. Rows with a missing field
// or a combination that does not parse are dropped.
std::vector<ReservedShortcut> parse_reserved_table(std::string_view text);
// The table the program was built with.
const std::vector<ReservedShortcut>& shipped_reserved_table();

using platform::SessionHints;

// The table's names for the session: its desktops, then its input methods (with "mozc", the
// engine both serve, whenever one of them runs).
std::vector<std::string> session_names(const SessionHints& hints);

// The rows of the table that the session holds.
std::vector<ReservedShortcut> reserved_in_session(const std::vector<ReservedShortcut>& table,
                                                  const std::vector<std::string>& names);
// The first row of `reserved` for the combination, if any.
std::optional<ReservedShortcut> reservation_of(const platform::KeyCombo& combo,
                                               const std::vector<ReservedShortcut>& reserved);

// "Alt+Space は openbox（Openbox）が使っています", "Ctrl+Space は fcitx5 が使っています"
std::string taken_message(std::string_view text, const ReservedShortcut& by);
// The name a user knows the desktop or input method by.
std::string desktop_label(std::string_view name);

}  // namespace moradune::shell::hotkey
