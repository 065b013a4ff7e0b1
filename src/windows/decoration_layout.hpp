#pragma once
#include <string>
#include <string_view>

namespace moradune::shell {

// Where the window buttons sit over the main document's title strip.
struct WindowButtons {
    std::string side;  // "left", "right" or "none"
    int count = 0;     // buttons on that side
};

// Reads GTK's "gtk-decoration-layout" ("menu:minimize,maximize,close"): the colon separates
// the left group from the right. The side with the close button wins; without one, the
// side with more buttons.
WindowButtons parse_decoration_layout(std::string_view layout);

}  // namespace moradune::shell
