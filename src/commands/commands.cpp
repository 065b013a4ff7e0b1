/*
 * Registers the commands that documents call by name and ties each to the shortcut manager, the
 * hotkey tap, the key observer, the quick panel or the desktop binding. A call arrives from
 * Bridge::dispatch with its arguments; the handler reads them with the require_ functions, calls
 * its target and returns JSON. Failures leave as CommandError, which dispatch turns into a
 * rejection, while commands with nothing to tell return null. The handlers share no state of their
 * own beyond the captured targets.
 */
#include "commands/commands.hpp"

#include "app/shell_log.hpp"

namespace moradune::shell {
namespace {

// A command that can fail answers null or its error as the rejection.
Json null_or_fail(const std::optional<std::string>& error) {
    if (error) throw CommandError(*error);
    return nullptr;
}

}  // namespace

// Each handler captures a copy of t. Its reference members still point to the caller's objects,
// which must outlive the bridge; the binding is copied, so it has to be filled in before this
// call.
void register_commands(Bridge& bridge, const CommandTargets& t) {
    bridge.add_command("get_global_shortcut",
                       [t](const ShellView&, const Json&) { return Json(t.shortcuts.load_shortcut()); });
    bridge.add_command("global_shortcut_status", [t](const ShellView&, const Json&) {
        const hotkey::ShortcutStatus status = t.shortcuts.status();
        // Starts as an array, so the document gets an empty list rather than null when nothing is
        // reserved.
        Json reserved = Json::array();
        for (const hotkey::ReservedShortcut& row : status.reserved)
            reserved.push_back({{"combination", row.combination},
                                {"desktop", hotkey::desktop_label(row.desktop)},
                                {"owner", row.owner},
                                {"action", row.action}});
        // Stays null outside a Wayland session, which lets the document tell the two cases apart.
        // Inside one, "portal" is null when no status function was given.
        Json wayland;
        if (t.binding.desktop != hotkey::WaylandDesktop::NotWayland)
            wayland = {{"desktop", hotkey::desktop_name(t.binding.desktop)},
                       {"command", t.binding.command},
                       {"canWrite", t.binding.desktop == hotkey::WaylandDesktop::Gnome},
                       {"portal", t.binding.portal_status ? t.binding.portal_status() : Json()}};
        return Json{{"shortcut", status.shortcut},
                    {"taken", status.taken ? Json(*status.taken) : Json()},
                    {"reserved", std::move(reserved)},
                    {"wayland", std::move(wayland)}};
    });
    // The user confirmed on the settings page: GNOME runs the quick-entry command on the saved shortcut.
    bridge.add_command("write_desktop_binding", [t](const ShellView&, const Json&) {
        // Both conditions are needed: calling an empty std::function would throw
        // std::bad_function_call in place of this message.
        if (t.binding.desktop != hotkey::WaylandDesktop::Gnome || !t.binding.write_gnome)
            throw CommandError("このデスクトップのショートカットは書き込めません");
        const std::string shortcut = t.shortcuts.load_shortcut();
        // The saved text has to be translated to GNOME's notation first; a shortcut without a
        // translation is rejected before anything is written.
        const auto accelerator = hotkey::gnome_accelerator(shortcut);
        if (!accelerator) throw CommandError("invalid shortcut: " + shortcut);
        // An empty string means success here, unlike the optional errors that null_or_fail takes.
        if (const std::string error = t.binding.write_gnome(*accelerator); !error.empty()) throw CommandError(error);
        return Json(shortcut);
    });
    bridge.add_command("set_global_shortcut", [t](const ShellView&, const Json& args) {
        // A missing or non-string accelerator is rejected by require_string before the manager is
        // called.
        return null_or_fail(t.shortcuts.set_global_shortcut(require_string(args, "accelerator")));
    });
    bridge.add_command("configure_portal_shortcut", [t](const ShellView&, const Json&) {
        if (!t.binding.configure_portal)
            throw CommandError("このデスクトップのポータルにはグローバルショートカットがありません");
        // As with write_gnome, the function answers its error as text, and empty text means it
        // succeeded.
        if (const std::string error = t.binding.configure_portal(); !error.empty()) throw CommandError(error);
        return Json();
    });
    bridge.add_command("suspend_global_shortcut", [t](const ShellView&, const Json&) {
        t.shortcuts.suspend_global_shortcut();
        return Json();
    });
    bridge.add_command("resume_global_shortcut", [t](const ShellView&, const Json&) {
        t.shortcuts.resume_global_shortcut();
        return Json();
    });
    bridge.add_command("hotkey_capture_available", [](const ShellView&, const Json&) { return Json(true); });
    bridge.add_command("accessibility_trusted", [t](const ShellView&, const Json&) { return Json(t.keys.trusted()); });
    bridge.add_command("request_accessibility",
                       [t](const ShellView&, const Json&) { return Json(t.shortcuts.request_accessibility()); });
    // When the tap cannot run, the rejection message is exactly "accessibility", so the document
    // can recognize this case.
    bridge.add_command("begin_shortcut_record",
                       [t](const ShellView&, const Json&) { return null_or_fail(t.tap.begin_shortcut_record(t.app)); });
    bridge.add_command("cancel_shortcut_record", [t](const ShellView&, const Json&) {
        t.tap.cancel_shortcut_record();
        return Json();
    });
    bridge.add_command("set_auth_state", [t](const ShellView&, const Json& args) {
        // Read before anything changes, so a bad argument leaves the panel's state as it was.
        const bool authenticated = require_bool(args, "authenticated");
        // Says why the shortcut does or does not open the panel from here on.
        log::info(authenticated ? "quick entry open: signed in" : "quick entry closed: signed out");
        // The new state is set before the panel is hidden, and the panel is hidden only on
        // sign-out. The entry is told last, for either answer, when the panel already has the
        // current state.
        t.quick.set_authenticated(authenticated);
        if (!authenticated) t.quick.hide_quick();
        t.entry.sign_in_known();
        return Json();
    });
    bridge.add_command("dismiss_quick", [t](const ShellView&, const Json&) {
        t.quick.hide_quick();
        return Json();
    });
    bridge.add_command("remember_quick_position", [t](const ShellView&, const Json&) {
        t.quick.remember_quick_position();
        return Json();
    });
    bridge.add_command("show_guides", [t](const ShellView&, const Json&) {
        t.quick.show_guides();
        return Json();
    });
    bridge.add_command("hide_guides", [t](const ShellView&, const Json&) {
        t.quick.hide_guides();
        return Json();
    });
}

}  // namespace moradune::shell
