#pragma once
#include "platform/panel.hpp"

namespace moradune::shell::platform {

// Panels on X11: kept above, out of taskbar and pager, utility hint; the guide window
// ignores input through an empty input shape and never accepts focus.
class X11PanelAdapter final : public PanelAdapter {
public:
    bool make_floating_panel(GtkWindow* window, PanelRole role) override;
    void restack_above(GtkWindow* upper, GtkWindow* lower) override;
};

}  // namespace moradune::shell::platform
