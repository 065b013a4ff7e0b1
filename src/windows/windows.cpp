#include "windows/windows.hpp"

#include <string_view>

#include "app/shell_log.hpp"
#include "platform/child_environment.hpp"
#include "scheme/document_scheme.hpp"
#include "windows/developer_tools.hpp"

namespace moradune::shell {
namespace {

struct PendingLoad {
    gpointer source;
    WebKitWebView* view;
    std::string uri;
    gulong handler = 0;
};

// What the web process and the network process may use before the engine releases memory.
constexpr unsigned kWebProcessMemoryLimitMb = 256;

// Size of the overlaid buttons; the document reserves exactly this room.
constexpr int kButtonSize = 24;
constexpr int kButtonGap = 8;
constexpr int kButtonMargin = 12;

int buttons_width(int count) {
    return count == 0 ? 0 : 2 * kButtonMargin + count * kButtonSize + (count - 1) * kButtonGap;
}

std::string decoration_layout(GtkSettings* settings) {
    gchar* layout = nullptr;
    g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
    std::string result = layout ? layout : "menu:minimize,maximize,close";
    g_free(layout);
    return result;
}

GtkWidget* title_button(GtkWindow* window, const char* icon, void (*on_click)(GtkButton*, gpointer)) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_size_request(button, kButtonSize, kButtonSize);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "circular");
    g_signal_connect(button, "clicked", G_CALLBACK(on_click), window);
    return button;
}

// The main window's title bar sits over the content: no native title strip, the window
// buttons float in the corner the desktop puts them in.
GtkWidget* overlay_title_bar(GtkWindow* window, GtkWidget* view) {
    GtkWidget* empty_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_window_set_titlebar(window, empty_titlebar);
    gtk_widget_hide(empty_titlebar);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    const std::string layout = decoration_layout(gtk_widget_get_settings(GTK_WIDGET(window)));
    const WindowButtons buttons = parse_decoration_layout(layout);
    if (buttons.side == "none") return overlay;

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kButtonGap);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_halign(box, buttons.side == "left" ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_widget_set_margin_top(box, (38 - kButtonSize) / 2);
    gtk_widget_set_margin_start(box, kButtonMargin);
    gtk_widget_set_margin_end(box, kButtonMargin);
    const std::string group =
        buttons.side == "left" ? layout.substr(0, layout.find(':')) : layout.substr(layout.find(':') + 1);
    size_t start = 0;
    while (start <= group.size()) {
        size_t end = group.find(',', start);
        if (end == std::string::npos) end = group.size();
        const std::string item = group.substr(start, end - start);
        if (item == "close")
            gtk_container_add(GTK_CONTAINER(box),
                              title_button(window, "window-close-symbolic",
                                           [](GtkButton*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }));
        else if (item == "minimize")
            gtk_container_add(GTK_CONTAINER(box),
                              title_button(window, "window-minimize-symbolic",
                                           [](GtkButton*, gpointer w) { gtk_window_iconify(GTK_WINDOW(w)); }));
        else if (item == "maximize")
            gtk_container_add(GTK_CONTAINER(box),
                              title_button(window, "window-maximize-symbolic", [](GtkButton*, gpointer w) {
                                  if (gtk_window_is_maximized(GTK_WINDOW(w))) gtk_window_unmaximize(GTK_WINDOW(w));
                                  else gtk_window_maximize(GTK_WINDOW(w));
                              }));
        start = end + 1;
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    return overlay;
}

// All views share one web process: when it ends, every view would stay blank for the rest of
// the run. Each logs it and loads its document again (a new process starts with the load).
void reload_after_crash(WebKitWebView* view, const std::string& label) {
    g_signal_connect_data(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer label) {
            const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
            log::error(std::string("web process ") + why + " under " + static_cast<const char*>(label) +
                       ": loading the document again");
            webkit_web_view_reload(view);
        }),
        g_strdup(label.c_str()), [](gpointer label, GClosure*) { g_free(label); }, GConnectFlags(0));
}

// The documents never leave the program's origin; links out go through the opener.
void keep_on_document_origin(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         const std::string origin = std::string(kDocumentOrigin) + "/";
                         if (!uri || !g_str_has_prefix(uri, origin.c_str())) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     nullptr);
}

// Closing only hides a window, and a hidden page's timers are throttled by default: the main
// document's reminders must still fire on time, so hidden pages keep their timers as they are.
void keep_timers_when_hidden(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

// Until the document paints, a view shows its background: the documents' own base colour, so
// that the first frame is the program's and never the engine's white.
void paint_document_background(WebKitWebView* view) {
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
                 nullptr);
    if (theme && g_str_has_suffix(theme, "-dark")) dark = TRUE;
    g_free(theme);
    GdkRGBA base;
    gdk_rgba_parse(&base, dark ? "#252122" : "#fbfaf8");
    webkit_web_view_set_background_color(view, &base);
}

// The view's document, loaded by the signal's handler through load_pending.
void load_on_signal(gpointer source, const char* signal, GCallback handler, WebKitWebView* view,
                    const std::string& uri) {
    auto* pending = new PendingLoad{source, view, uri};
    pending->handler = g_signal_connect_data(
        source, signal, handler, pending, [](gpointer data, GClosure*) { delete static_cast<PendingLoad*>(data); },
        GConnectFlags(0));
}

void load_pending(PendingLoad* pending) {
    webkit_web_view_load_uri(pending->view, pending->uri.c_str());
    g_signal_handler_disconnect(pending->source, pending->handler);  // frees pending
}

// A panel shown before its document has drawn shows nothing: clear with a compositor, cut to an
// empty outline without one (see PanelSurfaces), until the document reports its own.
void load_on_first_map(GtkWindow* window, WebKitWebView* view, const std::string& uri) {
    load_on_signal(window, "map",
                   G_CALLBACK(+[](GtkWidget*, gpointer pending) { load_pending(static_cast<PendingLoad*>(pending)); }),
                   view, uri);
}

// Once the first document has loaded (or failed to): its start has the web process's one main
// thread to itself.
void load_after(WebKitWebView* first, WebKitWebView* view, const std::string& uri) {
    load_on_signal(first, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer pending) {
                       if (event == WEBKIT_LOAD_FINISHED) load_pending(static_cast<PendingLoad*>(pending));
                   }),
                   view, uri);
}

}  // namespace

void prepare_web_process_environment() {
    // The script engine collects old objects only once its old generation has grown, and it
    // counts script memory alone towards that. The elements a view switch drops are held by
    // wrappers that outlived a young collection, so they wait for an old one: with a few hundred
    // dropped at each switch of the documents' views, the web process grows between those by far
    // more than the script heap does. Collecting everything at each collection frees them at the
    // next one. A setting of the user's own stays.
    platform::set_for_web_process("JSC_useGenerationalGC", "false");
}

WebKitWebContext* create_web_context(const std::string& data_dir, const std::string& cache_dir) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    // The program runs all day with its documents open: by default the engine lets its caches
    // grow towards a share of the machine's whole memory. Past half of this limit it drops
    // what it can rebuild; past 80 % it also collects the script heaps.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    // Strict first: the engine refuses a conservative threshold that is not below the strict one.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.8);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_document_scheme(context);
    return context;
}

void register_window_theme_command(Bridge& bridge) {
    bridge.add_command("set_window_theme", [](const ShellView&, const Json& args) {
        const std::string theme = require_string(args, "theme");
        if (theme != "dark" && theme != "light")
            throw CommandError("invalid argument theme: expected \"dark\" or \"light\"");
        // The window buttons over the document and the window's edge are GTK's: its dark
        // variant follows the document's theme.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark", nullptr);
        return Json();
    });
}

Json window_buttons_config() {
    const WindowButtons buttons = parse_decoration_layout(decoration_layout(gtk_settings_get_default()));
    return {{"side", buttons.side}, {"width", buttons_width(buttons.count)}};
}

ShellView create_window(GtkApplication* app, const WindowSpec& spec, WebKitWebContext* context, WebKitWebView* related,
                        Bridge& bridge, PanelSurfaces* surfaces, Json config, bool panels_first) {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    const std::string title(spec.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorated);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(window, spec.focused_when_created);
    if (spec.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    const std::string label(spec.label);
    gtk_widget_set_name(GTK_WIDGET(window), label.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    set_developer_tools(settings);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    keep_timers_when_hidden(settings);
    keep_on_document_origin(view);
    // The panels take no drops: the shell keeps them from the document.
    if (spec.shell_handles_file_drops) gtk_drag_dest_unset(GTK_WIDGET(view));
    config["label"] = label;
    ShellView shell_view{label, window, view};
    if (spec.transparent && surfaces) {
        surfaces->add(shell_view);
        config["surface"] = surfaces->mode();
    } else {
        paint_document_background(view);
    }
    reload_after_crash(view, label);

    GtkWidget* child = spec.overlaid_title_bar ? overlay_title_bar(window, GTK_WIDGET(view)) : GTK_WIDGET(view);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(child);

    // Hidden windows exist from the start too, unmapped, so that showing one is immediate.
    if (!spec.visible_at_start) gtk_widget_realize(GTK_WIDGET(window));

    bridge.attach(shell_view, content, config);
    const std::string uri = std::string(kDocumentOrigin) + "/" + std::string(spec.document);
    DocumentLoad load = spec.document_load;
    if (load == DocumentLoad::AfterMain && (!related || panels_first)) load = DocumentLoad::AtStart;
    if (load == DocumentLoad::OnFirstShow) load_on_first_map(window, view, uri);
    else if (load == DocumentLoad::AfterMain) load_after(related, view, uri);
    else webkit_web_view_load_uri(view, uri.c_str());
    return shell_view;
}

}  // namespace moradune::shell
