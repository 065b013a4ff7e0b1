#include "platform/x11/panel_x11.hpp"

#include <gdk/gdkx.h>

namespace moradune::shell::platform {
namespace {

void set_empty_input_shape(GtkWidget* widget, gpointer) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return;
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
    cairo_region_destroy(empty);
}

}  // namespace

bool X11PanelAdapter::make_floating_panel(GtkWindow* window, PanelRole role) {
    if (!window || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
    // Type hints only take effect before mapping; both panels are still hidden here.
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    if (role == PanelRole::Guides) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        if (gtk_widget_get_realized(GTK_WIDGET(window))) set_empty_input_shape(GTK_WIDGET(window), nullptr);
        g_signal_connect(window, "realize", G_CALLBACK(set_empty_input_shape), nullptr);
    }
    return true;
}

void X11PanelAdapter::restack_above(GtkWindow* upper, GtkWindow* lower) {
    GdkWindow* up = gtk_widget_get_window(GTK_WIDGET(upper));
    GdkWindow* low = gtk_widget_get_window(GTK_WIDGET(lower));
    if (!up || !low || !gdk_window_is_visible(up)) return;
    gdk_window_restack(up, gdk_window_is_visible(low) ? low : nullptr, TRUE);
}

}  // namespace moradune::shell::platform
