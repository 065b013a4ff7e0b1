/*
 * Stores one custom shortcut in GNOME's settings under a fixed path, so a repeated call rewrites
 * the same entry instead of adding another. It first checks that the schemas exist and that no
 * other listed entry has the same keys; a clash returns before anything is written. The entry's
 * values are applied before its path joins the list, so the list never gains a path whose entry
 * has not been filled in.
 */
#include "platform/gtk/gnome_keybinding.hpp"

#include <gio/gio.h>

#include <vector>

namespace moradune::shell::platform::gtk {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomBinding = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kOurPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/moradune/";

// g_settings_new aborts the program when its schema is missing, so callers must ask here first.
// TRUE also searches the parent schema sources.
bool schema_installed(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

}  // namespace

std::string write_gnome_keybinding(const std::string& name, const std::string& command,
                                   const std::string& accelerator) {
    if (!schema_installed(kMediaKeys) || !schema_installed(kCustomBinding))
        return "GNOME のキーボード設定（gnome-settings-daemon）が見つかりません";
    GSettings* media_keys = g_settings_new(kMediaKeys);
    gchar** paths = g_settings_get_strv(media_keys, "custom-keybindings");
    // Borrows the strings of paths, so paths must not be freed until the list has been written.
    std::vector<const gchar*> listed;
    bool ours_listed = false;
    for (gchar** path = paths; *path; ++path) {
        // Another custom shortcut on the same keys would make GNOME run only one of the two.
        if (g_strcmp0(*path, kOurPath) != 0) {
            GSettings* other = g_settings_new_with_path(kCustomBinding, *path);
            gchar* other_binding = g_settings_get_string(other, "binding");
            gchar* other_name = g_settings_get_string(other, "name");
            const bool clash = g_strcmp0(other_binding, accelerator.c_str()) == 0;
            const std::string clash_name = other_name;
            g_free(other_binding);
            g_free(other_name);
            g_object_unref(other);
            if (clash) {
                g_strfreev(paths);
                g_object_unref(media_keys);
                return "このキーは GNOME のカスタムショートカット「" + clash_name + "」が使っています";
            }
        } else {
            ours_listed = true;
        }
        listed.push_back(*path);
    }
    if (!ours_listed) listed.push_back(kOurPath);
    // g_settings_set_strv reads up to a null pointer: with one other entry listed, the array is
    // that path, kOurPath, null.
    listed.push_back(nullptr);

    GSettings* binding = g_settings_new_with_path(kCustomBinding, kOurPath);
    // Delayed, so that GNOME sees the entry whole: its name, command and keys in one change.
    g_settings_delay(binding);
    g_settings_set_string(binding, "name", name.c_str());
    g_settings_set_string(binding, "command", command.c_str());
    g_settings_set_string(binding, "binding", accelerator.c_str());
    g_settings_apply(binding);
    // When the path is already listed, the list is not written again and only the entry's values
    // change.
    const bool written = ours_listed || g_settings_set_strv(media_keys, "custom-keybindings", listed.data());
    // GSettings writes are asynchronous; this waits until the pending ones are done.
    g_settings_sync();
    g_object_unref(binding);
    g_strfreev(paths);
    g_object_unref(media_keys);
    return written ? std::string() : "GNOME のキーボード設定に書き込めませんでした";
}

}  // namespace moradune::shell::platform::gtk
