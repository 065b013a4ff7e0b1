#include "app/application.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

#include "app/identity.hpp"
#include "app/options.hpp"
#include "app/paths.hpp"
#include "app/shell_log.hpp"
#include "bridge/bridge.hpp"
#include "commands/commands.hpp"
#include "embedded/embedded_backend.hpp"
#include "hotkey/hotkey_tap.hpp"
#include "hotkey/shortcut_manager.hpp"
#include "hotkey/wayland_session.hpp"
#include "operations/http_client.hpp"
#include "platform/child_environment.hpp"
#include "operations/operations.hpp"
#include "platform/gtk/gnome_keybinding.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/gtk/portal_shortcuts.hpp"
#include "platform/x11/gtk_windows.hpp"
#include "platform/x11/x11_keyboard.hpp"
#include "platform/x11/x11_selection.hpp"
#include "quick/quick_entry.hpp"
#include "quick/quick_panel.hpp"
#include "selection/read_selection.hpp"
#include "updater/install.hpp"
#include "updater/settings.hpp"
#include "updater/updater.hpp"
#include "windows/windows.hpp"
#ifdef MORADUNE_TEST_HOOKS
#include "testhooks/control_socket.hpp"
#endif

extern "C" GResource* moradune_documents_get_resource(void);

namespace moradune::shell {
namespace {

extern "C" char** environ;

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        if (const size_t eq = text.find('='); eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return env;
}

// Everything that lives as long as the primary instance. Members end in reverse order: the
// rules before the platform parts they use.
struct Program {
    ShellOptions options;
    Paths paths;
    updater::InstallLocation install;
    updater::UpdaterSettings update_settings;
    Bridge bridge;
    std::unique_ptr<EmbeddedBackend> backend;
    WebKitWebContext* context = nullptr;
    std::map<std::string, ShellView> windows;
    std::unique_ptr<PanelSurfaces> surfaces;
    // Where the main window last stood on screen, for its next showing.
    std::optional<std::pair<int, int>> main_position;

    platform::x11::GtkWindows platform_windows;
    platform::gtk::GMainQueue main_queue;
    std::unique_ptr<platform::x11::X11Keyboard> keyboard;
    std::unique_ptr<platform::x11::X11Selection> selection;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;

    std::unique_ptr<hotkey::App> app;  // the tap thread reaches it until the tap ends
    std::unique_ptr<hotkey::HotkeyTap> tap;
    std::unique_ptr<quick::QuickPanel> quick;
    std::unique_ptr<quick::QuickEntry> entry;
    std::unique_ptr<platform::gtk::PortalShortcuts> portal;  // Wayland sessions only
    std::unique_ptr<hotkey::ShortcutManager> shortcuts;
    std::unique_ptr<http::HttpClient> http;
    std::unique_ptr<updater::Updater> updater;
#ifdef MORADUNE_TEST_HOOKS
    std::unique_ptr<testhooks::ControlSocket> control;
#endif
    bool started = false;
    bool relaunch = false;
};

std::string backend_base(const Program& program) {
    return program.options.backend_url.empty() ? program.backend->http_base() : program.options.backend_url;
}

Json document_config(const Program& program) {
    const std::string backend = backend_base(program);
    return {{"backendUrl", backend},
            {"authUrl", backend},
            {"releaseBase", program.update_settings.release_base()},
            {"iconBase", backend + "/icons"},
            {"environment", "production"},
            {"windowButtons", window_buttons_config()}};
}

// Turns quick and guides into floating panels; a window that cannot be converted stays
// ordinary and the panel operations fall back to plain window operations.
void setup_quick_panel(Program& program) {
    for (const auto& [label, role] : {std::pair{quick::kQuick, platform::PanelRole::Quick},
                                      std::pair{quick::kGuides, platform::PanelRole::Guides}}) {
        if (!program.platform_windows.make_floating_panel(label, role))
            log::warn("window " + std::string(label) + " stays an ordinary window");
    }
}

// GTK's input method follows the focused widget, panels included: nothing to install.
void install_window_level() {}

void apply_saved_shortcut(Program& program) {
    const std::string saved = program.shortcuts->load_shortcut();
    program.shortcuts->apply_shortcut_with_retry(saved, 0);
    // Under Wayland the X11 grab hears only presses made in the program's own windows: the
    // portal's shortcut, where the desktop offers one, hears the rest.
    if (program.portal) program.portal->start(hotkey::portal_trigger(saved).value_or(""));
}

void show_main(Program& program);

// The platform parts, the shell's rules on top of them, and what the documents may call.
void create_services(GApplication* app, Program& program) {
    GdkDisplay* display = gdk_display_get_default();
    bool use_record = true;
#ifdef MORADUNE_TEST_HOOKS
    // XTEST, which the tests press keys with, cannot be had on Xvfb without RECORD.
    use_record = std::getenv("MORADUNE_TEST_WITHOUT_RECORD") == nullptr;
#endif
    program.keyboard = std::make_unique<platform::x11::X11Keyboard>(display, use_record);
    program.selection =
        std::make_unique<platform::x11::X11Selection>(gdk_display_get_name(display), program.keyboard->trusted());
    program.desktop = std::make_unique<platform::gtk::GtkDesktop>(g_application_get_dbus_connection(app));

    program.tap = std::make_unique<hotkey::HotkeyTap>(*program.keyboard);
    program.quick = std::make_unique<quick::QuickPanel>(
        program.platform_windows, program.main_queue,
        [&program] { return selection::read_selection(*program.selection); },
        [&program](std::string_view event, const std::optional<std::string>& payload, std::string_view label) {
            program.bridge.emit(std::string(event), payload ? Json(*payload) : Json(), std::string(label));
        });
    program.entry = std::make_unique<quick::QuickEntry>(*program.quick, program.platform_windows,
                                                        [&program] { show_main(program); });
    program.app = std::make_unique<hotkey::App>(
        hotkey::App{program.main_queue,
                    [&program](std::string_view event, const std::optional<std::string>& payload) {
                        program.bridge.emit(std::string(event), payload ? Json(*payload) : Json());
                    },
                    [&program] { program.quick->toggle_quick(); }});
    program.shortcuts = std::make_unique<hotkey::ShortcutManager>(*program.keyboard, *program.keyboard, *program.tap,
                                                                  *program.app, program.paths.config_dir);

    const std::string backend = backend_base(program);
    program.http = std::make_unique<http::HttpClient>(
        http::UrlScope(http::document_http_scope(backend, backend, program.update_settings.release_host)));
    std::string update_ca;
#ifdef MORADUNE_TEST_HOOKS
    // Tests serve their release host with a certificate authority that only they trust.
    if (const char* ca = std::getenv("MORADUNE_TEST_UPDATE_CA")) update_ca = ca;
#endif
    program.updater = std::make_unique<updater::Updater>(program.update_settings, program.install, kVersion, update_ca);

    const std::string entry_command = hotkey::quick_entry_command(program.install.path());
    DesktopBinding binding;
    binding.desktop = hotkey::wayland_desktop(environment());
    binding.command = entry_command;
    binding.write_gnome = [entry_command](const std::string& keys) {
        return platform::gtk::write_gnome_keybinding("Moradune クイック入力", entry_command, keys);
    };
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (binding.desktop != hotkey::WaylandDesktop::NotWayland && bus) {
        // The portal's press is the user's own, like the desktop's run of --quick-entry.
        program.portal = std::make_unique<platform::gtk::PortalShortcuts>(
            bus, kAppId,
            platform::gtk::PortalShortcuts::Handlers{
                [&program](const std::string& token) {
                    if (!token.empty() && !program.platform_windows.is_visible(quick::kQuick))
                        program.platform_windows.hand_over_activation(quick::kQuick, token);
                    program.quick->toggle_quick();
                },
                [&program] { program.bridge.emit("portal-shortcut-changed", Json()); }});
        binding.portal_status = [&program] {
            const auto& portal = *program.portal;
            return Json{{"bound", portal.bound()},
                        {"trigger", portal.trigger()},
                        {"problem", portal.problem()},
                        {"version", portal.version()}};
        };
        binding.configure_portal = [&program] { return program.portal->configure(); };
    }
    register_commands(program.bridge, {*program.shortcuts, *program.tap, *program.app, *program.keyboard,
                                       *program.quick, *program.entry, std::move(binding)});
    register_app_operations(program.bridge, program.paths, [&program, app] {
        program.relaunch = true;
        g_application_quit(app);
    });
    register_window_operations(program.bridge, program.platform_windows);
    register_desktop_operations(program.bridge, *program.desktop);
    http::register_http_operations(program.bridge, *program.http);
    updater::register_updater_operations(program.bridge, *program.updater);
}

void setup(Program& program) {
    setup_quick_panel(program);
    install_window_level();
    apply_saved_shortcut(program);
}

gboolean on_delete_hides(GtkWidget* widget, GdkEvent*, gpointer) {
    // A close request (the window manager's close button, Alt+F4) only hides a window: the
    // documents keep running and the panels' windows are used again on the next press.
    gtk_widget_hide(widget);
    return TRUE;
}

// Recording holds the whole keyboard: it ends as soon as the user turns to something else.
void end_recording(Program& program) {
    if (!program.tap || !program.tap->recording()) return;
    program.tap->cancel_shortcut_record();
    program.bridge.emit("shortcut-record-cancelled", Json());
}

gboolean on_main_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    if (gtk_widget_get_mapped(widget)) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        static_cast<Program*>(data)->main_position = std::make_pair(x, y);
    }
    return FALSE;
}

void on_main_hidden(GtkWidget*, gpointer data) { end_recording(*static_cast<Program*>(data)); }

void watch_main_window(Program& program, GtkWindow* main) {
    g_signal_connect(main, "configure-event", G_CALLBACK(on_main_configure), &program);
    g_signal_connect(main, "hide", G_CALLBACK(on_main_hidden), &program);
    // The recorder's own keyboard grab takes the focus from GTK's view but leaves the X focus
    // where it was: only a focus that went to another application ends the recording.
    program.platform_windows.on_focus_out([&program] {
        if (!program.platform_windows.program_has_focus()) end_recording(program);
    });
}

void show_main(Program& program) {
    const auto it = program.windows.find("main");
    if (it == program.windows.end()) return;
    // Shown again, a window is placed anew by the window manager: it goes back where it was.
    if (!gtk_widget_get_visible(GTK_WIDGET(it->second.window)) && program.main_position)
        gtk_window_move(it->second.window, program.main_position->first, program.main_position->second);
    gtk_widget_show(GTK_WIDGET(it->second.window));
    gtk_window_deiconify(it->second.window);
    gtk_window_present(it->second.window);
}

// The desktop entry's "タスク追加": the main window comes forward with the new-task dialog.
void open_new_task(Program& program) {
    show_main(program);
    program.bridge.emit("open-new-task", Json(), "main");
}

void on_startup(GApplication* app, gpointer data) {
    auto& program = *static_cast<Program*>(data);
    g_resources_register(moradune_documents_get_resource());
    // WM_CLASS names the desktop entry (StartupWMClass), so the task bar groups the windows
    // and finds their icon; GTK's start-up has set a capitalised class by now.
    gdk_set_program_class(kAppId);
    gtk_window_set_default_icon_name(kAppId);

    if (program.options.backend_url.empty()) {
        try {
            program.backend = std::make_unique<EmbeddedBackend>(program.paths.data_dir);
            log::info("embedded backend on " + program.backend->http_base());
        } catch (const std::exception& error) {
            log::error(std::string("embedded backend could not start: ") + error.what());
            g_application_quit(app);
            return;
        }
    }

    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), app);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    const char* quit_accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", quit_accels);
    GSimpleAction* new_task = g_simple_action_new("new-task", nullptr);
    g_signal_connect(new_task, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         open_new_task(*static_cast<Program*>(data));
                     }),
                     &program);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(new_task));
    g_object_unref(new_task);
    // `moradune --quick-entry` run again: its startup or activation token comes along.
    GSimpleAction* quick_entry = g_simple_action_new("quick-entry", G_VARIANT_TYPE_STRING);
    g_signal_connect(quick_entry, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* token, gpointer data) {
                         auto& program = *static_cast<Program*>(data);
                         if (program.entry) program.entry->request(g_variant_get_string(token, nullptr));
                     }),
                     &program);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quick_entry));
    g_object_unref(quick_entry);

    create_services(app, program);
    program.surfaces = std::make_unique<PanelSurfaces>(program.bridge, gdk_screen_get_default());
    register_surface_commands(program.bridge, *program.surfaces);
    register_window_theme_command(program.bridge);
    program.context = create_web_context(program.paths.web_data_dir, program.paths.cache_dir);
    const Json config = document_config(program);
    WebKitWebView* related = nullptr;
    for (const WindowSpec& spec : kWindowSpecs) {
        ShellView view = create_window(GTK_APPLICATION(app), spec, program.context, related, program.bridge,
                                       program.surfaces.get(), config, program.options.quick_entry);
        program.windows[view.label] = view;
        program.platform_windows.add(view.label, view.window, GTK_WIDGET(view.view));
        if (!related) related = view.view;
    }
    for (const auto& [label, view] : program.windows)
        g_signal_connect(view.window, "delete-event", G_CALLBACK(on_delete_hides), nullptr);
    watch_main_window(program, program.windows["main"].window);
    setup(program);
#ifdef MORADUNE_TEST_HOOKS
    if (const char* socket_path = std::getenv("MORADUNE_TEST_CONTROL"))
        program.control = std::make_unique<testhooks::ControlSocket>(socket_path, program.bridge);
#endif
}

void on_activate(GApplication*, gpointer data) {
    auto& program = *static_cast<Program*>(data);
    if (!program.started) {
        program.started = true;
        // From the autostart entry the window waits, unmapped, for the first reopen; so it does
        // for a quick entry, which wants the panel alone.
        if (program.options.hidden || program.options.quick_entry) {
            if (const auto it = program.windows.find("main"); it != program.windows.end())
                gtk_widget_realize(GTK_WIDGET(it->second.window));
            if (program.options.quick_entry && program.entry) program.entry->request(program.options.activation_token);
            return;
        }
        show_main(program);
        return;
    }
    log::info("reopened");
    show_main(program);
}

// Without a session bus there is no single-instance guarantee from GApplication; this lock
// keeps a second copy from running on the same data.
bool take_instance_lock(const std::string& data_dir) {
    const std::string path = data_dir + "/instance.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // held until the process ends
}

// The new program must find the application's name free, or it would only hand over to
// this process and end.
void release_bus_name(GApplication* app) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (!bus) return;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", kAppId), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Starts the program from the install folder, which after an update holds the new version.
void relaunch(Program& program, GApplication* app, char** argv) {
    program.backend.reset();  // its port and database are free for the new program
    release_bus_name(app);
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::string path = program.install.path();
    argv[0] = const_cast<char*>(path.c_str());
    // The new program decides its web process's settings itself, as at any start.
    gchar** environment = platform::environment_for_other_programs();
    execve(path.c_str(), argv, environment);
    log::error("relaunch failed: " + std::string(std::strerror(errno)));
    g_strfreev(environment);
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const ShellOptionsResult parsed = parse_shell_options(args, environment());
    if (!parsed.options) {
        std::fprintf(stderr, "moradune: %s\n%s", parsed.error.c_str(), shell_usage().c_str());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(shell_usage().c_str(), stdout);
        return 0;
    }

    // The shortcut engines, the selection and the panels speak X11 (XWayland on Wayland). The
    // key observer and selection capture use their own connections on their own threads, which
    // Xlib allows only once it has been told before any other call.
    XInitThreads();
    gdk_set_allowed_backends("x11");
    g_set_prgname(kAppId);  // the first half of WM_CLASS (see on_startup)
    Program program;
    program.options = *parsed.options;
    // Taken for this launch's windows; the programs this one opens get tokens of their own.
    g_unsetenv("XDG_ACTIVATION_TOKEN");
    prepare_web_process_environment();
    program.paths = program_paths();
    program.install = updater::install_location();
    const auto update_settings = updater::read_updater_settings(program.install.folder);
    if (!update_settings.problem.empty()) log::warn("updates stay off: " + update_settings.problem);
    program.update_settings = update_settings.settings;

    GtkApplication* app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "startup", G_CALLBACK(on_startup), &program);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &program);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        log::warn(std::string("no single-instance registration: ") + (error ? error->message : "unknown"));
        g_clear_error(&error);
        g_object_unref(app);
        if (!take_instance_lock(program.paths.data_dir)) {
            std::fprintf(stderr, "moradune: already running on this data\n");
            return 1;
        }
        app = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(app, "startup", G_CALLBACK(on_startup), &program);
        g_signal_connect(app, "activate", G_CALLBACK(on_activate), &program);
    }
    if (g_application_get_is_remote(G_APPLICATION(app))) {
        // A second launch hands over to the running program and ends.
        if (program.options.quick_entry)
            g_action_group_activate_action(G_ACTION_GROUP(app), "quick-entry",
                                           g_variant_new_string(program.options.activation_token.c_str()));
        else if (program.options.new_task) g_action_group_activate_action(G_ACTION_GROUP(app), "new-task", nullptr);
        else if (!program.options.hidden) g_application_activate(G_APPLICATION(app));
        g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(app)), nullptr, nullptr);
        return 0;  // the application object ends with the process: it never ran here
    }
    char* no_args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, no_args);
    if (program.relaunch) relaunch(program, G_APPLICATION(app), argv);
    g_object_unref(app);
    return status;
}

}  // namespace moradune::shell
