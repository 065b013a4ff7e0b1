#pragma once
#include <array>
#include <string_view>

namespace moradune::shell {

// The three windows the program declares; all exist from start-up on, and all but the guides
// have their document loaded from the start.
struct WindowSpec {
    std::string_view label;
    std::string_view document;
    std::string_view title;
    int width;
    int height;
    bool visible_at_start;
    bool centred;
    bool resizable;
    bool decorated;
    bool overlaid_title_bar;
    bool transparent;
    bool always_on_top;
    bool skip_taskbar;
    bool focused_when_created;
    // Off for main: drags of files and text reach the document itself.
    bool shell_handles_file_drops;
    // The document loads when the window is first shown: until then it costs the web process
    // nothing. For a window whose document draws nothing the user waits for (the guides'
    // dashed lines).
    bool document_on_first_show;
};

inline constexpr std::array<WindowSpec, 3> kWindowSpecs{{
    {"main", "index.html", "Moradune", 1100, 720, true, false, true, true, true, false, false, false, true, false,
     false},
    {"quick", "quick.html", "Moradune quick", 720, 240, false, true, false, false, false, true, true, true, true, true,
     false},
    {"guides", "guides.html", "Moradune guides", 720, 800, false, false, false, false, false, true, true, true, false,
     true, true},
}};

}  // namespace moradune::shell
