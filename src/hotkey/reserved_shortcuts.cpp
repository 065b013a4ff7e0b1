/*
 * Finds which shortcuts the running desktop, window manager or input method already uses.
 * parse_reserved_table turns tab-separated text into rows, and shipped_reserved_table does so once
 * for the built-in text. session_names maps what the session says about itself to the names used
 * in the table, and reserved_in_session keeps the rows with those names. reservation_of then looks
 * for a given combination among them, and taken_message words the result for the user.
 */
#include "hotkey/reserved_shortcuts.hpp"

#include <algorithm>
#include <array>

#include "hotkey/shortcut_text.hpp"

namespace moradune::shell::hotkey {

extern const char* const kReservedShortcutsTable;

namespace {

// Empty pieces are kept, so "a::b" gives three parts and empty text gives one empty part. The
// parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Skips empty names, which is how unknown desktops disappear, and duplicates; the order of first
// appearance stays.
void add(std::vector<std::string>& names, std::string_view name) {
    if (!name.empty() && !contains(names, name)) names.emplace_back(name);
}

// Changes ASCII letters only, independent of the locale; other bytes stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// $XDG_CURRENT_DESKTOP's spellings and the window managers' own names, to the table's names.
std::string_view desktop_of(std::string_view name) {
    const std::string key = lower(name);
    struct Alias {
        std::string_view name;
        std::string_view desktop;
    };
    static constexpr std::array kAliases = {
        Alias{"gnome", "GNOME"},
        Alias{"gnome-flashback", "GNOME"},
        Alias{"ubuntu", "GNOME"},
        Alias{"gnome shell", "GNOME"},
        Alias{"mutter", "GNOME"},
        Alias{"kde", "KDE"},
        Alias{"kwin", "KDE"},
        Alias{"xfce", "XFCE"},
        Alias{"xfwm4", "XFCE"},
        Alias{"x-cinnamon", "X-Cinnamon"},
        Alias{"cinnamon", "X-Cinnamon"},
        Alias{"mutter (muffin)", "X-Cinnamon"},
        Alias{"muffin", "X-Cinnamon"},
        Alias{"mate", "MATE"},
        Alias{"metacity (marco)", "MATE"},
        Alias{"marco", "MATE"},
        Alias{"openbox", "Openbox"},
    };
    // The whole name must match, not a part of it. The views returned point to string literals, so
    // they stay valid after key is gone.
    for (const Alias& alias : kAliases)
        if (alias.name == key) return alias.desktop;
    return {};
}

}  // namespace

std::vector<ReservedShortcut> parse_reserved_table(std::string_view text) {
    std::vector<ReservedShortcut> rows;
    bool header_seen = false;
    for (std::string_view line : split(text, '\n')) {
        // Accepts lines ending in CR LF; without this the CR would stay in the last field.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // The first line that is neither empty nor a comment is taken as the column header and
        // skipped, whatever it holds. A table without a header would lose its first row.
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        const auto fields = split(line, '\t');
        if (fields.size() != 6) continue;
        // The first five fields must be filled; the sixth may be empty. A bad row is dropped alone
        // and the rest of the table still loads.
        if (std::any_of(fields.begin(), fields.begin() + 5, [](std::string_view f) { return f.empty(); })) continue;
        // Ensures that every combination kept can be parsed again in reservation_of.
        if (!parse_shortcut(fields[0])) continue;
        rows.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                        std::string(fields[4]), std::string(fields[5])});
    }
    return rows;
}

const std::vector<ReservedShortcut>& shipped_reserved_table() {
    // Parsed on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ReservedShortcut> table = parse_reserved_table(kReservedShortcutsTable);
    return table;
}

std::vector<std::string> session_names(const SessionHints& hints) {
    std::vector<std::string> names;
    // The desktop variable may hold several names: "ubuntu:GNOME" maps to GNOME twice and is added
    // once.
    for (std::string_view name : split(hints.current_desktop, ':')) add(names, desktop_of(name));
    add(names, desktop_of(hints.window_manager));
    bool input_method = false;
    for (const std::string& hint : hints.input_method) {
        const std::string text = lower(hint);
        // Searches within the text, so a hint such as "@im=fcitx" counts. Both input methods may
        // be added when the hints name both.
        if (text.find("ibus") != std::string::npos) add(names, "ibus"), input_method = true;
        if (text.find("fcitx") != std::string::npos) add(names, "fcitx5"), input_method = true;
    }
    // The hints are not searched for mozc; its rows are included whenever ibus or fcitx was found.
    if (input_method) add(names, "mozc");
    return names;
}

std::vector<ReservedShortcut> reserved_in_session(const std::vector<ReservedShortcut>& table,
                                                  const std::vector<std::string>& names) {
    std::vector<ReservedShortcut> rows;
    // The comparison is exact and case-sensitive, so names must be in the table's spelling, as
    // session_names gives them. Rows keep the table's order.
    std::copy_if(table.begin(), table.end(), std::back_inserter(rows),
                 [&](const ReservedShortcut& row) { return contains(names, row.desktop); });
    return rows;
}

// Compares parsed combinations rather than text, so two spellings that parse alike match. When
// several rows match, the first one is returned.
std::optional<ReservedShortcut> reservation_of(const platform::KeyCombo& combo,
                                               const std::vector<ReservedShortcut>& reserved) {
    for (const ReservedShortcut& row : reserved)
        if (parse_shortcut(row.combination) == combo) return row;
    return std::nullopt;
}

// Names without a special label, such as GNOME, are shown as they are.
std::string desktop_label(std::string_view name) {
    if (name == "KDE") return "KDE Plasma";
    if (name == "XFCE") return "Xfce";
    if (name == "X-Cinnamon") return "Cinnamon";
    return std::string(name);
}

std::string taken_message(std::string_view text, const ReservedShortcut& by) {
    const std::string where = desktop_label(by.desktop);
    // The desktop is added in brackets only when it differs from the owner: desktop "KDE" with
    // owner "KDE Plasma" gets the label "KDE Plasma", so the name appears once.
    return std::string(text) + " は " + by.owner + (where == by.owner ? " が" : "（" + where + "）が") + "使っています";
}

}  // namespace moradune::shell::hotkey
