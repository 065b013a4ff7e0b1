#include "app/application.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/identity.hpp"
#include "app/options.hpp"
#include "app/paths.hpp"
#include "bridge/bridge.hpp"
#include "embedded/embedded_backend.hpp"
#include "app/shell_log.hpp"
#include "platform/x11/panel_x11.hpp"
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

// Everything that lives as long as the primary instance.
struct Program {
    ShellOptions options;
    Paths paths;
    Bridge bridge;
    std::unique_ptr<EmbeddedBackend> backend;
    std::unique_ptr<platform::PanelAdapter> panels = std::make_unique<platform::X11PanelAdapter>();
    WebKitWebContext* context = nullptr;
    std::map<std::string, ShellView> windows;
#ifdef MORADUNE_TEST_HOOKS
    std::unique_ptr<testhooks::ControlSocket> control;
#endif
    bool started = false;
};

Json document_config(const Program& program) {
    const std::string backend = program.options.backend_url.empty() ? program.backend->http_base()
                                                                    : program.options.backend_url;
    return {{"backendUrl", backend},
            {"authUrl", backend},
            {"siteUrl", "https://moradune.app"},
            {"releaseBase", ""},
            {"iconBase", backend + "/icons"},
            {"environment", "production"},
            {"windowButtons", window_buttons_config()}};
}

// Turns quick and guides into floating panels; a window that cannot be converted stays
// ordinary and the panel operations fall back to plain window operations.
void setup_quick_panel(Program& program) {
    for (const auto& [label, role] : {std::pair{"quick", platform::PanelRole::Quick},
                                      std::pair{"guides", platform::PanelRole::Guides}}) {
        const auto it = program.windows.find(label);
        if (it == program.windows.end() || !program.panels->make_floating_panel(it->second.window, role))
            log::warn(std::string("window ") + label + " stays an ordinary window");
    }
}

// GTK's input method follows the focused widget, panels included: nothing to install.
void install_window_level() {}

void apply_saved_shortcut(Program&) { log::info("quick-entry shortcut: not available in this build"); }

void setup(Program& program) {
    setup_quick_panel(program);
    install_window_level();
    apply_saved_shortcut(program);
}

gboolean on_main_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Closing the main window only hides it: the documents keep running.
    gtk_widget_hide(widget);
    return TRUE;
}

void show_main(Program& program) {
    const auto it = program.windows.find("main");
    if (it == program.windows.end()) return;
    gtk_widget_show(GTK_WIDGET(it->second.window));
    gtk_window_deiconify(it->second.window);
    gtk_window_present(it->second.window);
}

void on_startup(GApplication* app, gpointer data) {
    auto& program = *static_cast<Program*>(data);
    g_resources_register(moradune_documents_get_resource());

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

    program.context = create_web_context(program.paths.web_data_dir, program.paths.cache_dir);
    const Json config = document_config(program);
    WebKitWebView* related = nullptr;
    for (const WindowSpec& spec : kWindowSpecs) {
        ShellView view = create_window(GTK_APPLICATION(app), spec, program.context, related, program.bridge, config);
        program.windows[view.label] = view;
        if (!related) related = view.view;
    }
    g_signal_connect(program.windows["main"].window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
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

    Program program;
    program.options = *parsed.options;
    program.paths = program_paths();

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
    char* no_args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, no_args);
    g_object_unref(app);
    return status;
}

}  // namespace moradune::shell
