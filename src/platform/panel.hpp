#pragma once
#include <gtk/gtk.h>

namespace moradune::shell::platform {

enum class PanelRole {
    Quick,   // takes keyboard focus when shown, above the guide window
    Guides,  // never takes focus, lets every click through
};

// Turns a window into a floating panel. An implementation that cannot do it answers
// false and leaves the window an ordinary one.
class PanelAdapter {
public:
    virtual ~PanelAdapter() = default;
    virtual bool make_floating_panel(GtkWindow* window, PanelRole role) = 0;
    // Keeps the quick panel stacked above the guides whenever either is shown.
    virtual void restack_above(GtkWindow* upper, GtkWindow* lower) = 0;
};

}  // namespace moradune::shell::platform
