#include "platform/x11/gtk_windows.hpp"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace moradune::shell::platform::x11 {
namespace {

void set_empty_input_shape(GtkWidget* widget, gpointer) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return;
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
    cairo_region_destroy(empty);
}

void request_activation(GdkWindow* window, guint32 time) {
    Display* display = GDK_WINDOW_XDISPLAY(window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, that is the user
    event.xclient.data.l[1] = time;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

struct PendingActivation {
    GtkWindow* window = nullptr;
    gulong handler = 0;
};

// Asks once the window manager has had its chance: only where it kept the focus from the panel.
gboolean activate_unless_active(gpointer data) {
    auto* pending = static_cast<PendingActivation*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(pending->window));
    // A fresh time: a window manager weighs the request against what the user did since.
    if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(pending->window)) && !gtk_window_is_active(pending->window))
        request_activation(gdk_window, gdk_x11_get_server_time(gdk_window));
    delete pending;
    return G_SOURCE_REMOVE;
}

gboolean activate_on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* pending = static_cast<PendingActivation*>(data);
    g_signal_handler_disconnect(widget, pending->handler);
    g_timeout_add(150, activate_unless_active, new PendingActivation{pending->window, 0});
    return FALSE;
}

void activate_when_mapped(GtkWindow* window) {
    auto* pending = new PendingActivation{window, 0};
    pending->handler = g_signal_connect_data(
        window, "map-event", G_CALLBACK(activate_on_map), pending,
        [](gpointer data, GClosure*) { delete static_cast<PendingActivation*>(data); }, GConnectFlags(0));
}

}  // namespace

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

void GtkWindows::add(const std::string& label, GtkWindow* window, GtkWidget* document) {
    windows_[label] = {window, document};
}

const GtkWindows::Entry* GtkWindows::entry(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

GtkWindow* GtkWindows::find(std::string_view label) const {
    const Entry* found = entry(label);
    return found ? found->window : nullptr;
}

bool GtkWindows::make_floating_panel(std::string_view label, PanelRole role) {
    GtkWindow* window = find(label);
    if (!window || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
    // Type hints only take effect before mapping; both panels are still hidden here.
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    if (role == PanelRole::Guides) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        ignore_mouse(label);
    }
    panels_[std::string(label)] = role;
    return true;
}

bool GtkWindows::is_visible(std::string_view label) {
    GtkWindow* window = find(label);
    return window && gtk_widget_get_visible(GTK_WIDGET(window));
}

std::optional<Point> GtkWindows::outer_position(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    const int scale = scale_of(window);
    return Point{x * scale, y * scale};
}

std::optional<Size> GtkWindows::outer_size(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    const int scale = scale_of(window);
    return Size{width * scale, height * scale};
}

std::optional<Point> GtkWindows::inner_position(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    int x = 0, y = 0;
    if (gdk_window) gdk_window_get_origin(gdk_window, &x, &y);
    const int scale = scale_of(window);
    return Point{x * scale, y * scale};
}

std::optional<Rect> GtkWindows::document_frame(std::string_view label) {
    const Entry* found = entry(label);
    if (!found) return std::nullopt;
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(found->document, GTK_WIDGET(found->window), 0, 0, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(found->document, &allocation);
    const int scale = scale_of(found->window);
    return Rect{x * scale, y * scale, allocation.width * scale, allocation.height * scale};
}

int GtkWindows::scale(std::string_view label) {
    GtkWindow* window = find(label);
    return window ? scale_of(window) : 1;
}

std::optional<WindowState> GtkWindows::state(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    const GdkWindowState shown = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
    return WindowState{
        .focused = static_cast<bool>(gtk_window_is_active(window)),
        .decorated = static_cast<bool>(gtk_window_get_decorated(window)),
        .resizable = static_cast<bool>(gtk_window_get_resizable(window)),
        .maximized = static_cast<bool>(gtk_window_is_maximized(window)),
        .minimized = (shown & GDK_WINDOW_STATE_ICONIFIED) != 0,
        .fullscreen = (shown & GDK_WINDOW_STATE_FULLSCREEN) != 0,
        .closable = static_cast<bool>(gtk_window_get_deletable(window)),
        .enabled = static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window))),
    };
}

void GtkWindows::move(std::string_view label, Point outer_top_left) {
    GtkWindow* window = find(label);
    if (!window) return;
    const int scale = scale_of(window);
    gtk_window_move(window, outer_top_left.x / scale, outer_top_left.y / scale);
}

void GtkWindows::resize(std::string_view label, Size size) {
    GtkWindow* window = find(label);
    if (!window) return;
    const int scale = scale_of(window);
    gtk_window_resize(window, size.width / scale, size.height / scale);
}

void GtkWindows::set_maximized(std::string_view label, bool maximized) {
    GtkWindow* window = find(label);
    if (!window) return;
    if (maximized) gtk_window_maximize(window);
    else gtk_window_unmaximize(window);
}

void GtkWindows::focus(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return;
    // With the server's time: window managers that prevent focus stealing let a window
    // come forward only for a recent request, and GDK_CURRENT_TIME is none.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present_with_time(
        window, gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME);
}

void GtkWindows::start_dragging(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void GtkWindows::show(std::string_view label, Activation activation) {
    GtkWindow* window = find(label);
    if (!window) return;
    gtk_widget_show(GTK_WIDGET(window));
    if (activation == Activation::TakeFocus) {
        // The server's time, so that a window manager lets the panel take the keyboard
        // from the application in front.
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        const guint32 time =
            gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
        gtk_window_present_with_time(window, time);
        // A press of the program's global shortcut is the user's own request: asked as a pager
        // asks, window managers that guard the focus (KWin) hand it over as well.
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
            if (gtk_widget_get_mapped(GTK_WIDGET(window)))
                g_timeout_add(150, activate_unless_active, new PendingActivation{window, 0});
            else activate_when_mapped(window);
        }
    }
    restack_panels();
}

void GtkWindows::hide(std::string_view label) {
    if (GtkWindow* window = find(label)) gtk_widget_hide(GTK_WIDGET(window));
}

void GtkWindows::hand_over_activation(std::string_view label, const std::string& token) {
    // GTK names the launch on the window, takes the user time from the token's _TIME part and
    // ends the launch's startup notification once the window maps.
    if (GtkWindow* window = find(label)) gtk_window_set_startup_id(window, token.c_str());
}

void GtkWindows::ignore_mouse(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return;
    if (gtk_widget_get_realized(GTK_WIDGET(window))) set_empty_input_shape(GTK_WIDGET(window), nullptr);
    g_signal_connect(window, "realize", G_CALLBACK(set_empty_input_shape), nullptr);
}

void GtkWindows::restack_panels() {
    GtkWindow* upper = nullptr;
    GtkWindow* lower = nullptr;
    for (const auto& [label, role] : panels_) (role == PanelRole::Quick ? upper : lower) = find(label);
    if (!upper || !lower) return;
    GdkWindow* up = gtk_widget_get_window(GTK_WIDGET(upper));
    GdkWindow* low = gtk_widget_get_window(GTK_WIDGET(lower));
    if (!up || !low || !gdk_window_is_visible(up) || !gdk_window_is_visible(low)) return;
    gdk_window_restack(up, low, TRUE);
}

std::vector<Monitor> GtkWindows::monitors() {
    std::vector<Monitor> result;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return result;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        result.push_back({model ? model : "",
                          {geometry.x * scale, geometry.y * scale, geometry.width * scale, geometry.height * scale},
                          scale,
                          static_cast<bool>(gdk_monitor_is_primary(monitor))});
    }
    return result;
}

std::optional<Point> GtkWindows::cursor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // GDK speaks one scale for the whole X screen.
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return Point{x * scale, y * scale};
}

namespace {

// A focus-out of one of the program's windows, as the core protocol or XInput 2 (which GDK
// selects where the server has it) reports it; not one into a child, nor the start of a grab.
bool is_focus_out(const XEvent* event, int xinput_opcode) {
    if (event->type == FocusOut) return event->xfocus.detail != NotifyInferior && event->xfocus.mode != NotifyGrab;
    if (event->type != GenericEvent || event->xcookie.extension != xinput_opcode ||
        event->xcookie.evtype != XI_FocusOut || !event->xcookie.data)
        return false;
    const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
    return focus->detail != XINotifyInferior && focus->mode != XINotifyGrab;
}

}  // namespace

void GtkWindows::on_focus_out(std::function<void()> handler) {
    const bool first = !focus_out_;
    focus_out_ = std::move(handler);
    if (!first) return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    int event = 0, error = 0;
    if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &xinput_opcode_, &event, &error))
        xinput_opcode_ = -1;
    gdk_window_add_filter(
        nullptr,
        [](GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
            auto* self = static_cast<GtkWindows*>(self_ptr);
            if (is_focus_out(static_cast<const XEvent*>(xevent), self->xinput_opcode_)) self->focus_out_();
            return GDK_FILTER_CONTINUE;
        },
        this);
}

bool GtkWindows::program_has_focus() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(xdisplay, &focus, &revert);
    // The focus may sit on a child GDK made itself; its toplevel is one of ours.
    const ::Window root = DefaultRootWindow(xdisplay);
    gdk_x11_display_error_trap_push(display);
    while (focus != None && focus != PointerRoot && focus != root) {
        if (gdk_x11_window_lookup_for_display(display, focus)) {
            gdk_x11_display_error_trap_pop_ignored(display);
            return true;
        }
        ::Window root_return = None, parent = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(xdisplay, focus, &root_return, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return false;
}

}  // namespace moradune::shell::platform::x11
