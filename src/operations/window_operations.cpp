/*
 * Answers the documents' window, monitor, web view and event operations. Those on one window go
 * through window_op, which finds the target and passes it to a handler; state_op and flag_op build
 * on it for yes-or-no questions. The other operations are added to bridge directly and ignore
 * which window is calling. Handlers act by label through windows, or straight on the GTK window in
 * the target's view, and actions answer null.
 */
#include "operations/operations.hpp"

#include <webkit2/webkit2.h>

#include "windows/window_specs.hpp"

namespace moradune::shell {
namespace {

using platform::Point;
using platform::WindowState;

// view refers to a ShellView held elsewhere, so a Target is for the one call it was made for and
// must not be stored.
struct Target {
    const ShellView& view;
    std::string label;
};

// The window an operation acts on: the `label` argument's, else the caller's own.
Target target_of(const Bridge& bridge, const ShellView& caller, const Json& args) {
    // Without a label the caller's own view is used and no lookup takes place. A label that names
    // no window is an error, not a reason to fall back on the caller.
    const auto label = optional_string(args, "label");
    if (!label) return {caller, caller.label};
    const ShellView* view = bridge.find(*label);
    if (!view) throw CommandError("unknown window: " + *label);
    return {*view, *label};
}

const WindowSpec* spec_of(const std::string& label) {
    for (const WindowSpec& spec : kWindowSpecs)
        if (spec.label == label) return &spec;
    return nullptr;
}

Json point_json(Point p) { return {{"x", p.x}, {"y", p.y}}; }
Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }

std::string theme_of(GtkWindow* window) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands over a copy of the theme name, which is freed below. Names such as
    // "Adwaita-dark" and "Adwaita:dark" count as dark even when the application does not prefer a
    // dark theme.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const bool dark =
        prefer_dark || (theme && g_str_has_suffix(theme, "-dark")) || (theme && g_str_has_suffix(theme, ":dark"));
    g_free(theme);
    return dark ? "dark" : "light";
}

// The monitor under the window's centre, else the primary one, else the first.
std::optional<platform::Monitor> current_monitor(platform::Windows& windows, const std::string& label) {
    // The function returns a copy of the monitor, because monitor_at points into this local list.
    const auto monitors = windows.monitors();
    const auto position = windows.outer_position(label);
    const auto size = windows.outer_size(label);
    if (position && size) {
        // A window at x 1800 that is 400 wide has its centre at 2000, so it belongs to a second
        // monitor starting at 1920. A centre outside every monitor falls through to the primary
        // one.
        if (const auto* monitor = monitor_at(monitors, {position->x + size->width / 2, position->y + size->height / 2}))
            return *monitor;
    }
    for (const auto& monitor : monitors)
        if (monitor.primary) return monitor;
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

}  // namespace

// Where monitors overlap, the first in the list wins. The pointer leads into monitors, so the
// caller must keep that vector while using it.
const platform::Monitor* monitor_at(const std::vector<platform::Monitor>& monitors, Point point) {
    for (const auto& monitor : monitors)
        if (monitor.frame.contains(point)) return &monitor;
    return nullptr;
}

Json monitor_json(const platform::Monitor& monitor) {
    return {{"name", monitor.name},
            {"scaleFactor", monitor.scale},
            {"position", point_json({monitor.frame.x, monitor.frame.y})},
            {"size", size_json(monitor.frame.width, monitor.frame.height)}};
}

// The registered handlers hold bridge and windows by reference, so both must outlive them. The
// helper lambdas below are locals and may be captured by reference only by one another; what is
// registered holds its handler, read function or flag by value.
void register_window_operations(Bridge& bridge, platform::Windows& windows) {
    // Reads and actions on one window.
    using WindowHandler = std::function<Json(const Target&, const Json& args)>;
    // The target is looked up each time the operation runs, not at registration, and an unknown
    // label throws before the handler starts.
    const auto window_op = [&bridge](const std::string& name, WindowHandler handler) {
        bridge.add_operation(name, [&bridge, handler = std::move(handler)](const ShellView& caller, const Json& args) {
            return handler(target_of(bridge, caller, args), args);
        });
    };
    const auto state_op = [&window_op](const std::string& name, std::function<bool(const Target&)> read) {
        window_op(name, [read = std::move(read)](const Target& t, const Json&) { return Json(read(t)); });
    };

    bridge.add_operation("window.list", [&bridge](const ShellView&, const Json&) {
        Json labels = Json::array();
        for (const auto& view : bridge.views()) labels.push_back(view.label);
        return labels;
    });
    window_op("window.label", [](const Target& t, const Json&) { return Json(t.label); });
    window_op("window.title", [](const Target& t, const Json&) {
        const char* title = gtk_window_get_title(t.view.window);
        return Json(title ? title : "");
    });
    window_op("window.theme", [](const Target& t, const Json&) { return Json(theme_of(t.view.window)); });
    window_op("window.outerPosition", [&windows](const Target& t, const Json&) {
        // An unknown position is answered with a default Point and not with null, so the document
        // still gets x and y. The other position and size reads and the cursor do likewise.
        return point_json(windows.outer_position(t.label).value_or(Point{}));
    });
    window_op("window.innerPosition", [&windows](const Target& t, const Json&) {
        return point_json(windows.inner_position(t.label).value_or(Point{}));
    });
    window_op("window.outerSize", [&windows](const Target& t, const Json&) {
        const auto size = windows.outer_size(t.label).value_or(platform::Size{});
        return size_json(size.width, size.height);
    });
    // The inside of the window is the document's.
    window_op("window.innerSize", [&windows](const Target& t, const Json&) {
        const auto frame = windows.document_frame(t.label).value_or(platform::Rect{});
        return size_json(frame.width, frame.height);
    });
    window_op("window.scaleFactor", [&windows](const Target& t, const Json&) { return Json(windows.scale(t.label)); });
    window_op("window.currentMonitor", [&windows](const Target& t, const Json&) {
        const auto monitor = current_monitor(windows, t.label);
        return monitor ? monitor_json(*monitor) : Json();
    });
    // Unlike current_monitor this has no fallback: if no monitor is marked primary, the answer is
    // null.
    bridge.add_operation("window.primaryMonitor", [&windows](const ShellView&, const Json&) {
        for (const auto& monitor : windows.monitors())
            if (monitor.primary) return monitor_json(monitor);
        return Json();
    });
    bridge.add_operation("window.availableMonitors", [&windows](const ShellView&, const Json&) {
        Json list = Json::array();
        for (const auto& monitor : windows.monitors()) list.push_back(monitor_json(monitor));
        return list;
    });
    bridge.add_operation("window.monitorFromPoint", [&windows](const ShellView&, const Json& args) {
        const Point point{static_cast<int32_t>(require_number(args, "x")),
                          static_cast<int32_t>(require_number(args, "y"))};
        // Kept in a local because the pointer from monitor_at leads into it until the JSON is
        // built.
        const auto monitors = windows.monitors();
        const auto* monitor = monitor_at(monitors, point);
        return monitor ? monitor_json(*monitor) : Json();
    });
    bridge.add_operation("window.cursorPosition", [&windows](const ShellView&, const Json&) {
        return point_json(windows.cursor().value_or(Point{}));
    });
    // Mobile notions; a desktop window has neither.
    bridge.add_operation("window.activityName", [](const ShellView&, const Json&) { return Json(); });
    bridge.add_operation("window.sceneIdentifier", [](const ShellView&, const Json&) { return Json(); });

    state_op("window.isVisible", [&windows](const Target& t) { return windows.is_visible(t.label); });
    // flag selects one member of WindowState, so a single helper serves all these reads. When the
    // window has no state the answer is false.
    const auto flag_op = [&state_op, &windows](const std::string& name, bool WindowState::*flag) {
        state_op(name, [&windows, flag](const Target& t) {
            const auto state = windows.state(t.label);
            return state && (*state).*flag;
        });
    };
    flag_op("window.isFocused", &WindowState::focused);
    flag_op("window.isDecorated", &WindowState::decorated);
    flag_op("window.isResizable", &WindowState::resizable);
    flag_op("window.isMaximized", &WindowState::maximized);
    flag_op("window.isMinimized", &WindowState::minimized);
    flag_op("window.isFullscreen", &WindowState::fullscreen);
    // Reads the same flag as isResizable: a window counts as maximizable exactly when it can be
    // resized.
    flag_op("window.isMaximizable", &WindowState::resizable);
    // True for every window, yet an unknown label still throws, as window_op resolves the target
    // first.
    state_op("window.isMinimizable", [](const Target&) { return true; });
    flag_op("window.isClosable", &WindowState::closable);
    // Taken from the window's spec and not from its live state, so it is false for a window
    // without a spec.
    state_op("window.isAlwaysOnTop", [](const Target& t) {
        const WindowSpec* spec = spec_of(t.label);
        return spec && spec->always_on_top;
    });
    flag_op("window.isEnabled", &WindowState::enabled);

    window_op("window.show", [](const Target& t, const Json&) {
        gtk_widget_show(GTK_WIDGET(t.view.window));
        return Json();
    });
    window_op("window.hide", [&windows](const Target& t, const Json&) {
        windows.hide(t.label);
        return Json();
    });
    window_op("window.unminimize", [](const Target& t, const Json&) {
        // This is a request to the window manager, so the window may still be minimized when the
        // answer goes out.
        gtk_window_deiconify(t.view.window);
        return Json();
    });
    window_op("window.setFocus", [&windows](const Target& t, const Json&) {
        windows.focus(t.label);
        return Json();
    });
    window_op("window.center", [&windows](const Target& t, const Json&) {
        const auto monitor = current_monitor(windows, t.label);
        const auto size = windows.outer_size(t.label);
        // Without a monitor or a size the window stays where it is, and the caller gets null just
        // as after a move.
        if (!monitor || !size) return Json();
        const platform::Rect& frame = monitor->frame;
        // The monitor's own offset is part of the sum: a window of 800 by 600 on a 1920 by 1080
        // monitor starting at (1920, 0) goes to x 1920 + 560 = 2480 and y 240.
        windows.move(t.label, {frame.x + (frame.width - size->width) / 2, frame.y + (frame.height - size->height) / 2});
        return Json();
    });
    window_op("window.setPosition", [&windows](const Target& t, const Json& args) {
        windows.move(t.label, {static_cast<int32_t>(require_number(args, "x")),
                               static_cast<int32_t>(require_number(args, "y"))});
        return Json();
    });
    window_op("window.setSize", [&windows](const Target& t, const Json& args) {
        const double width = require_number(args, "width");
        const double height = require_number(args, "height");
        // Tested before the cast, so 0.5 is refused instead of becoming 0, while 1.9 passes and
        // becomes 1.
        if (width < 1 || height < 1) throw CommandError("invalid size");
        windows.resize(t.label, {static_cast<int32_t>(width), static_cast<int32_t>(height)});
        return Json();
    });
    window_op("window.startDragging", [&windows](const Target& t, const Json&) {
        windows.start_dragging(t.label);
        return Json();
    });
    window_op("window.toggleMaximize", [&windows](const Target& t, const Json&) {
        const auto state = windows.state(t.label);
        // The new value is the opposite of the current one, so without a known state nothing is
        // changed.
        if (state) windows.set_maximized(t.label, !state->maximized);
        return Json();
    });

    bridge.add_operation("webview.list", [&bridge](const ShellView&, const Json&) {
        Json labels = Json::array();
        // The same labels as window.list, because a window and its document view share one label.
        for (const auto& view : bridge.views()) labels.push_back(view.label);
        return labels;
    });
    window_op("webview.position", [&windows](const Target& t, const Json&) {
        const auto frame = windows.document_frame(t.label).value_or(platform::Rect{});
        return point_json({frame.x, frame.y});
    });
    window_op("webview.size", [&windows](const Target& t, const Json&) {
        const auto frame = windows.document_frame(t.label).value_or(platform::Rect{});
        return size_json(frame.width, frame.height);
    });
#ifdef MORADUNE_TEST_HOOKS
    window_op("webview.toggleDevtools", [](const Target& t, const Json&) {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(t.view.view);
        // WebKit may have no web view for an inspector that has not been loaded or was closed, and
        // one that exists may be hidden. Only a visible inspector is closed; otherwise it is
        // shown.
        WebKitWebViewBase* shown = webkit_web_inspector_get_web_view(inspector);
        if (shown && gtk_widget_get_mapped(GTK_WIDGET(shown))) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        return Json();
    });
#endif

    bridge.add_operation("event.emit", [&bridge](const ShellView&, const Json& args) {
        const std::string event = require_string(args, "event");
        // The test has to come first, because [] on a const Json must not be used with a missing
        // key. An event without a payload is sent with null.
        const Json payload = args.contains("payload") ? args["payload"] : Json();
        bridge.emit(event, payload, optional_string(args, "target"));
        return Json();
    });
}

}  // namespace moradune::shell
