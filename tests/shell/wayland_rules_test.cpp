// Binding the quick-entry command where the program cannot hear its shortcut: the session's
// kind, the command line, GNOME's accelerator text and its custom keybinding in GSettings.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "hotkey/wayland_session.hpp"
#include "platform/gtk/gnome_keybinding.hpp"

using namespace moradune::shell::hotkey;

TEST(WaylandSession, DesktopFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        WaylandDesktop desktop;
    };
    for (const Case& c : std::vector<Case>{
             {{}, WaylandDesktop::NotWayland},
             {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, WaylandDesktop::NotWayland},
             // An X11 session that happens to export the variable of a nested compositor.
             {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, WaylandDesktop::NotWayland},
             {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, WaylandDesktop::Gnome},
             {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, WaylandDesktop::Kde},
             {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}}, WaylandDesktop::Other},
             {{{"WAYLAND_DISPLAY", "wayland-0"}}, WaylandDesktop::Other},
             {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}}, WaylandDesktop::Gnome},
         })
        EXPECT_EQ(desktop_name(wayland_desktop(c.env)), desktop_name(c.desktop))
            << (c.env.count("XDG_CURRENT_DESKTOP") ? c.env.at("XDG_CURRENT_DESKTOP") : "(none)");
}

TEST(WaylandSession, CommandAndGnomeAccelerators) {
    EXPECT_EQ(quick_entry_command("/usr/bin/moradune"), "'/usr/bin/moradune' --quick-entry");
    EXPECT_EQ(quick_entry_command("/home/me/It's Apps/moradune"), "'/home/me/It'\\''s Apps/moradune' --quick-entry");
    for (const auto& [shortcut, accelerator] : std::vector<std::pair<std::string, std::string>>{
             {"Ctrl+Alt+Space", "<Control><Alt>space"},
             {"Shift+Super+K", "<Shift><Super>k"},
             {"Cmd+Shift+/", "<Shift><Super>slash"},
             {"Ctrl+F12", "<Control>F12"},
             {"Alt+5", "<Alt>5"},
             {"Ctrl+`", "<Control>grave"},
         })
        EXPECT_EQ(gnome_accelerator(shortcut), accelerator) << shortcut;
    EXPECT_EQ(gnome_accelerator("cmd+k"), std::nullopt);
    EXPECT_EQ(portal_trigger("Ctrl+Alt+Space"), "CTRL+ALT+space");
    EXPECT_EQ(portal_trigger("Shift+Super+K"), "SHIFT+LOGO+k");
    EXPECT_EQ(portal_trigger("Cmd+"), std::nullopt);
    EXPECT_EQ(gnome_accelerator("Ctrl+"), std::nullopt);
}

namespace {

constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kBase = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

std::string read(const std::string& path, const char* key) {
    GSettings* settings = g_settings_new_with_path(kCustom, path.c_str());
    gchar* value = g_settings_get_string(settings, key);
    std::string text = value;
    g_free(value);
    g_object_unref(settings);
    return text;
}

std::vector<std::string> listed() {
    GSettings* media = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    gchar** paths = g_settings_get_strv(media, "custom-keybindings");
    std::vector<std::string> result(paths, paths + g_strv_length(paths));
    g_strfreev(paths);
    g_object_unref(media);
    return result;
}

}  // namespace

// Against GNOME's own schemas, in GSettings' memory backend: the user's other custom
// shortcuts stay, ours is one entry however often it is written, and keys already bound to
// another custom shortcut are refused.
TEST(GnomeKeybinding, WritesOneEntryBesideTheUsersOwn) {
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    const std::string theirs = std::string(kBase) + "custom0/";
    {
        GSettings* other = g_settings_new_with_path(kCustom, theirs.c_str());
        g_settings_set_string(other, "name", "Terminal");
        g_settings_set_string(other, "command", "gnome-terminal");
        g_settings_set_string(other, "binding", "<Super>t");
        g_object_unref(other);
        GSettings* media = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
        const gchar* paths[] = {theirs.c_str(), nullptr};
        g_settings_set_strv(media, "custom-keybindings", paths);
        g_object_unref(media);
    }
    const std::string command = "'/usr/bin/moradune' --quick-entry";
    EXPECT_EQ(moradune::shell::platform::gtk::write_gnome_keybinding("Moradune", command, "<Control><Alt>space"), "");
    EXPECT_EQ(moradune::shell::platform::gtk::write_gnome_keybinding("Moradune", command, "<Control><Alt>k"), "");
    const std::string ours = std::string(kBase) + "moradune/";
    EXPECT_EQ(listed(), (std::vector<std::string>{theirs, ours}));
    EXPECT_EQ(read(ours, "command"), command);
    EXPECT_EQ(read(ours, "binding"), "<Control><Alt>k");
    EXPECT_EQ(read(theirs, "binding"), "<Super>t");

    const std::string refused = moradune::shell::platform::gtk::write_gnome_keybinding("Moradune", command, "<Super>t");
    EXPECT_NE(refused.find("Terminal"), std::string::npos) << refused;
    EXPECT_EQ(read(ours, "binding"), "<Control><Alt>k");
}
