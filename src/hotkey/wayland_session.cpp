/*
 * Tells from the environment which desktop runs a Wayland session, and writes the shortcut and the
 * command in the forms that a desktop's own key binding needs. Both shortcut writers get their
 * modifiers and keysym from parts_of, which reads the text with parse_shortcut, so they accept the
 * same texts and differ only in how they spell the modifiers.
 */
#include "hotkey/wayland_session.hpp"

#include <algorithm>
#include <cctype>

#include "hotkey/shortcut_text.hpp"

namespace moradune::shell::hotkey {
namespace {

// An unset variable and an empty one read alike, which the session check below relies on.
std::string value_of(const std::map<std::string, std::string>& env, const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

std::string upper(std::string text) {
    // The unsigned char parameter keeps toupper defined for bytes above 127, which would be
    // negative where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// $XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool names(const std::string& desktops, const std::string& wanted) {
    // The added colons make only whole entries match: "ubuntu:GNOME" becomes ":UBUNTU:GNOME:" and
    // contains ":GNOME:", while "GNOME-Classic" alone does not. The wanted name must already be in
    // upper case.
    const std::string list = ":" + upper(desktops) + ":";
    return list.find(":" + wanted + ":") != std::string::npos;
}

}  // namespace

WaylandDesktop wayland_desktop(const std::map<std::string, std::string>& env) {
    const std::string type = value_of(env, "XDG_SESSION_TYPE");
    // A session type that is set decides alone, so "x11" means NotWayland even with
    // WAYLAND_DISPLAY present. The display variable counts only when the type is empty.
    if (type != "wayland" && (!type.empty() || value_of(env, "WAYLAND_DISPLAY").empty()))
        return WaylandDesktop::NotWayland;
    const std::string desktops = value_of(env, "XDG_CURRENT_DESKTOP");
    if (names(desktops, "GNOME")) return WaylandDesktop::Gnome;
    if (names(desktops, "KDE")) return WaylandDesktop::Kde;
    return WaylandDesktop::Other;
}

std::string desktop_name(WaylandDesktop desktop) {
    switch (desktop) {
        case WaylandDesktop::Gnome: return "gnome";
        case WaylandDesktop::Kde: return "kde";
        case WaylandDesktop::Other: return "other";
        // Leaves the switch for the shared return below. With no default label, compilers can warn
        // about an enumerator that has no case.
        case WaylandDesktop::NotWayland: break;
    }
    return "none";
}

std::string quick_entry_command(const std::string& program_path) {
    // Single quotes keep everything but a single quote, which closes, is escaped and reopens.
    std::string quoted = "'";
    // For example /opt/it's/app becomes '/opt/it'\''s/app', which a shell reads back as one word.
    for (char c : program_path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "' --quick-entry";
}

namespace {

// The X keysym name of a key of the table, as both GNOME and the portal's triggers write keys.
std::string keysym_of(std::string_view name) {
    // The transparent comparator lets find take the string_view without building a string first.
    static const std::map<std::string, std::string, std::less<>> keysyms = {
        {"Space", "space"},   {"'", "apostrophe"}, {",", "comma"},        {"-", "minus"},
        {".", "period"},      {"/", "slash"},      {";", "semicolon"},    {"=", "equal"},
        {"[", "bracketleft"}, {"\\", "backslash"}, {"]", "bracketright"}, {"`", "grave"},
    };
    if (const auto it = keysyms.find(name); it != keysyms.end()) return it->second;
    // Letter keysyms are case-sensitive, so "K" is written as "k"; Shift travels separately as a
    // modifier. "F5" is longer than one character and passes unchanged.
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
        return std::string(1, char(std::tolower(static_cast<unsigned char>(name[0]))));
    return std::string(name);  // digits and F1 to F20 are their own keysyms
}

struct Parts {
    uint64_t modifiers = 0;
    std::string keysym;
};

std::optional<Parts> parts_of(const std::string& shortcut) {
    const auto combo = parse_shortcut(shortcut);
    if (!combo) return std::nullopt;
    // The code was just taken from the same table, so this lookup finds a name for whatever
    // parse_shortcut accepts.
    const auto name = key_name(combo->key);
    if (!name) return std::nullopt;
    return Parts{combo->modifiers, keysym_of(*name)};
}

}  // namespace

// Modifiers come out in this fixed order, not in the order typed: "Super+Shift+K" gives
// "<Shift><Super>k".
std::optional<std::string> gnome_accelerator(const std::string& shortcut) {
    const auto parts = parts_of(shortcut);
    if (!parts) return std::nullopt;
    std::string text;
    if (parts->modifiers & platform::kControl) text += "<Control>";
    if (parts->modifiers & platform::kOption) text += "<Alt>";
    if (parts->modifiers & platform::kShift) text += "<Shift>";
    if (parts->modifiers & platform::kCommand) text += "<Super>";
    return text + parts->keysym;
}

// The portal's word for the Super key is LOGO, so "Super+Shift+K" gives "SHIFT+LOGO+k".
std::optional<std::string> portal_trigger(const std::string& shortcut) {
    const auto parts = parts_of(shortcut);
    if (!parts) return std::nullopt;
    std::string text;
    if (parts->modifiers & platform::kControl) text += "CTRL+";
    if (parts->modifiers & platform::kOption) text += "ALT+";
    if (parts->modifiers & platform::kShift) text += "SHIFT+";
    if (parts->modifiers & platform::kCommand) text += "LOGO+";
    return text + parts->keysym;
}

}  // namespace moradune::shell::hotkey
