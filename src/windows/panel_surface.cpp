#include "windows/panel_surface.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include "app/shell_log.hpp"

namespace moradune::shell {
namespace {

// Until the document reports its colour: the light theme's card.
constexpr GdkRGBA kDefaultFill{251 / 255.0, 250 / 255.0, 248 / 255.0, 1.0};

}  // namespace

PanelSurfaces::PanelSurfaces(Bridge& bridge, GdkScreen* screen)
    : bridge_(bridge), screen_(screen), composited_(gdk_screen_is_composited(screen)) {
    changed_handler_ = g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
    log::info(std::string("panels ") +
              (composited_ ? "see-through (a compositor runs)" : "cut to their card (no compositor)"));
}

PanelSurfaces::~PanelSurfaces() { g_signal_handler_disconnect(screen_, changed_handler_); }

void PanelSurfaces::add(const ShellView& view) {
    Surface& surface = surfaces_[view.label];
    surface.view = view;
    gtk_widget_set_app_paintable(GTK_WIDGET(view.window), TRUE);
    choose_visual(surface);
    g_signal_connect(view.window, "realize", G_CALLBACK(on_realize), this);
}

void PanelSurfaces::choose_visual(Surface& surface) {
    // The RGBA visual whenever the server has one, compositor or not: a window's visual is fixed
    // when it is made, and only this one lets a compositor that starts later see through it.
    // Without a compositor its clear pixels would come out black, so it is cut to its card.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen_))
        gtk_widget_set_visual(GTK_WIDGET(surface.view.window), rgba);
    // Clear in both modes: a page drawn on an opaque background keeps an opaque backing store,
    // which a compositor that starts later would show as a pale slab.
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(surface.view.view, &transparent);
}

void PanelSurfaces::apply(Surface& surface) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(surface.view.window));
    if (!window) return;
    // The panel draws its own shadow: an empty frame extent tells a compositing window manager
    // (xfwm4, mutter) that the window is drawn by its client, so it lays no shadow of its own
    // around the whole window.
    if (GDK_IS_X11_WINDOW(window)) {
        const long extents[4] = {0, 0, 0, 0};
        Display* display = GDK_WINDOW_XDISPLAY(window);
        XChangeProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
    }
    // The X server paints the background as soon as the window maps, before the page's first
    // frame: the card's colour (clear with a compositor), never black or what was there before.
    const GdkRGBA transparent{0, 0, 0, 0};
    const GdkRGBA fill = surface.fill.value_or(kDefaultFill);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(window, composited_ ? &transparent : &fill);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (composited_) {
        gdk_window_shape_combine_region(window, nullptr, 0, 0);
        return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const platform::Rect& span : shape_spans(surface.pieces)) {
        const cairo_rectangle_int_t rect{span.x, span.y, span.width, span.height};
        cairo_region_union_rectangle(region, &rect);
    }
    gdk_window_shape_combine_region(window, region, 0, 0);
    cairo_region_destroy(region);
}

void PanelSurfaces::set_shape(const std::string& label, std::vector<ShapePiece> pieces, const std::string& fill) {
    const auto it = surfaces_.find(label);
    if (it == surfaces_.end()) throw CommandError("window " + label + " has no outline");
    Surface& surface = it->second;
    surface.pieces = std::move(pieces);
    GdkRGBA colour;
    if (!fill.empty() && gdk_rgba_parse(&colour, fill.c_str())) {
        colour.alpha = 1.0;
        surface.fill = colour;
    }
    apply(surface);
}

void PanelSurfaces::follow_compositor() {
    const bool composited = gdk_screen_is_composited(screen_);
    if (composited == composited_) return;
    composited_ = composited;
    log::info(std::string("compositor ") +
              (composited ? "started: panels see-through" : "stopped: panels cut to their card"));
    for (auto& [label, surface] : surfaces_) {
        apply(surface);
        bridge_.emit("surface-changed", mode(), label);
    }
}

void PanelSurfaces::on_composited_changed(GdkScreen*, gpointer self) {
    static_cast<PanelSurfaces*>(self)->follow_compositor();
}

void PanelSurfaces::on_realize(GtkWidget* widget, gpointer self_ptr) {
    auto* self = static_cast<PanelSurfaces*>(self_ptr);
    for (auto& [label, surface] : self->surfaces_)
        if (GTK_WIDGET(surface.view.window) == widget) self->apply(surface);
}

void register_surface_commands(Bridge& bridge, PanelSurfaces& surfaces) {
    bridge.add_command("set_window_shape", [&surfaces](const ShellView& caller, const Json& args) {
        std::vector<ShapePiece> pieces = parse_shape_pieces(args);
        const auto fill = optional_string(args, "fill");
        surfaces.set_shape(caller.label, std::move(pieces), fill.value_or(""));
        return Json();
    });
}

}  // namespace moradune::shell
