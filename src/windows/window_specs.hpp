#pragma once
#include <array>
#include <string_view>

namespace moradune::shell {

// When a window's document loads. A document costs the web process its script heap and DOM,
// and its start competes with the planner's for the web process's one main thread.
enum class DocumentLoad {
    AtStart,
    // Once the first window's document has finished loading: the planner is drawn first.
    AfterMain,
    // When the window is first shown: for a document that draws nothing the user waits for
    // (the guides' dashed lines); until then it costs nothing.
    OnFirstShow,
};

// The three windows the program declares; all exist from start-up on.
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
    DocumentLoad document_load;
};

inline constexpr std::array<WindowSpec, 3> kWindowSpecs{{
    {"main", "index.html", "Moradune", 1100, 720, true, false, true, true, true, false, false, false, true, false,
     DocumentLoad::AtStart},
    {"quick", "quick.html", "Moradune quick", 720, 240, false, true, false, false, false, true, true, true, true, true,
     DocumentLoad::AfterMain},
    {"guides", "guides.html", "Moradune guides", 720, 800, false, false, false, false, false, true, true, true, false,
     true, DocumentLoad::OnFirstShow},
}};

}  // namespace moradune::shell
