/*
 * Shows, hides and places the quick panel and the guide overlay through the Windows interface.
 * Toggling a hidden panel reads the selection on a background thread, then returns to the main
 * queue to send the prefill and show the window. Placement and the decision what to remember are
 * free functions that work on plain rectangles. The remembered position is shared state behind a
 * mutex, and the signed-in flag is atomic.
 */
#include "quick/quick_panel.hpp"

#include <thread>

namespace moradune::shell::quick {

using platform::Monitor;
using platform::Point;
using platform::Rect;
using platform::Size;

// Size and origin are part of the key, so a position is no longer used once its screen changes
// resolution or is moved in the layout.
std::string monitor_key(const Monitor& monitor) {
    const Rect& f = monitor.frame;
    return monitor.name + "|" + std::to_string(f.width) + "x" + std::to_string(f.height) + "|" + std::to_string(f.x) +
           "," + std::to_string(f.y);
}

std::optional<Point> quick_placement(const std::optional<QuickPos>& remembered, Size size,
                                     const std::vector<Monitor>& monitors, std::optional<Point> cursor) {
    if (monitors.empty()) return std::nullopt;
    // The remembered corner counts only if its screen is still present and the window at its
    // current size fits there whole; a panel that has grown past the edge is centred instead.
    if (remembered) {
        const Rect wanted{remembered->x, remembered->y, size.width, size.height};
        for (const Monitor& monitor : monitors)
            if (monitor_key(monitor) == remembered->monitor_key && monitor.frame.contains(wanted))
                return Point{remembered->x, remembered->y};
    }
    // The first match wins, in this order: the screen under the cursor, the primary one, the first
    // in the list.
    const Monitor* chosen = nullptr;
    if (cursor)
        for (const Monitor& monitor : monitors)
            if (!chosen && monitor.frame.contains(*cursor)) chosen = &monitor;
    for (const Monitor& monitor : monitors)
        if (!chosen && monitor.primary) chosen = &monitor;
    if (!chosen) chosen = &monitors.front();
    // A 600x401 window on a 1920x1080 screen at 1920,0 lands at 1920 + 660 = 2580 and 679 / 2 =
    // 339.
    const Rect& f = chosen->frame;
    // Integer division rounds toward zero, as the halves must.
    return Point{f.x + (f.width - size.width) / 2, f.y + (f.height - size.height) / 2};
}

std::optional<QuickPos> position_to_remember(const Rect& window, const std::vector<Monitor>& monitors) {
    for (const Monitor& monitor : monitors)
        if (monitor.frame.contains(window)) return QuickPos{monitor_key(monitor), window.x, window.y};
    return std::nullopt;
}

QuickPanel::QuickPanel(platform::Windows& windows, platform::MainQueue& main, ReadSelection read_selection,
                       EmitTo emit_to)
    : windows_(windows), main_(main), read_selection_(std::move(read_selection)), emit_to_(std::move(emit_to)) {}

void QuickPanel::toggle_quick() {
    // Without a signed-in user the shortcut does nothing, not even read the selection.
    if (!authenticated_.load()) return;
    if (windows_.is_visible(kQuick)) {
        hide_quick();
        return;
    }
    // The other application keeps the focus while its selection is read off the main thread.
    std::thread([this] {
        // May block, hence the thread. It is detached and captures this, so the panel must outlive
        // the read and the posted task.
        std::optional<std::string> text = read_selection_();
        // Window calls belong to the main thread. The prefill is sent before the window is shown,
        // also when no text was read.
        main_.post([this, text = std::move(text)] {
            emit_to_("quick-prefill", text, kQuick);
            show_quick();
        });
    }).detach();
}

void QuickPanel::show_quick() {
    if (!windows_.exists(kQuick)) return;
    const auto size = windows_.outer_size(kQuick);
    const auto monitors = windows_.monitors();
    // With no known size or no monitor the window is still shown, just not moved.
    if (size && !monitors.empty()) {
        std::optional<QuickPos> remembered;
        {
            // Copied out so that the lock is not held during the window calls below.
            std::lock_guard lock(quick_pos_mutex_);
            remembered = quick_pos_;
        }
        if (const auto place = quick_placement(remembered, *size, monitors, windows_.cursor()))
            windows_.move(kQuick, *place);
    }
    windows_.show(kQuick, platform::Activation::TakeFocus);
}

void QuickPanel::hide_quick() { windows_.hide(kQuick); }

void QuickPanel::remember_quick_position() {
    const auto position = windows_.outer_position(kQuick);
    const auto size = windows_.outer_size(kQuick);
    const auto monitors = windows_.monitors();
    // An unknown position or size keeps the earlier memory, whereas a window that no single
    // monitor holds whole erases it below, and the next show centres the panel.
    if (!position || !size) return;
    const auto remembered = position_to_remember({position->x, position->y, size->width, size->height}, monitors);
    std::lock_guard lock(quick_pos_mutex_);
    quick_pos_ = remembered;
}

void QuickPanel::show_guides() {
    if (!windows_.is_panel(kGuides)) windows_.ignore_mouse(kGuides);
    // KeepFocus leaves the keyboard with the window that has it while the guides are visible.
    windows_.show(kGuides, platform::Activation::KeepFocus);
}

void QuickPanel::hide_guides() { windows_.hide(kGuides); }

std::optional<QuickPos> QuickPanel::remembered() {
    std::lock_guard lock(quick_pos_mutex_);
    return quick_pos_;
}

}  // namespace moradune::shell::quick
