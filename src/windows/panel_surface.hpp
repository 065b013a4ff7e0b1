#pragma once
// The see-through panels (quick, guides). Where a compositor runs they get an RGBA visual and
// a clear background; where none does, they are cut to the outline their document reports and
// filled with its colour, so nothing outside the card is ever painted black. A compositor that
// starts or stops later (the screen's composited-changed, from the _NET_WM_CM_Sn owner) is
// followed at once: the windows always have the RGBA visual where the server offers one, and
// only their outline and fill change.
#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "windows/surface_shape.hpp"

namespace moradune::shell {

class PanelSurfaces {
public:
    PanelSurfaces(Bridge& bridge, GdkScreen* screen);
    ~PanelSurfaces();
    PanelSurfaces(const PanelSurfaces&) = delete;
    PanelSurfaces& operator=(const PanelSurfaces&) = delete;

    // Before the window is realised.
    void add(const ShellView& view);
    // "clear" with a compositor, "opaque" without: what the documents draw for.
    std::string mode() const { return composited_ ? "clear" : "opaque"; }
    // The document's outline and the colour inside it (a CSS colour; its alpha is ignored).
    void set_shape(const std::string& label, std::vector<ShapePiece> pieces, const std::string& fill);

private:
    struct Surface {
        ShellView view;
        std::vector<ShapePiece> pieces;
        std::optional<GdkRGBA> fill;
    };

    void choose_visual(Surface& surface);
    void apply(Surface& surface);
    void follow_compositor();
    static void on_composited_changed(GdkScreen* screen, gpointer self);
    static void on_realize(GtkWidget* widget, gpointer self);

    Bridge& bridge_;
    GdkScreen* screen_;
    gulong changed_handler_ = 0;
    bool composited_ = false;
    std::map<std::string, Surface> surfaces_;
};

// The command the documents report their outline with.
void register_surface_commands(Bridge& bridge, PanelSurfaces& surfaces);

}  // namespace moradune::shell
