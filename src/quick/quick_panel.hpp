#pragma once
// The quick-capture panel's native side: toggling it from the shortcut with the selection as
// its prefill, placing it where it was left on the same screen or centring it on the screen
// under the cursor, and the guide overlay.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace moradune::shell::quick {

inline constexpr std::string_view kQuick = "quick";
inline constexpr std::string_view kGuides = "guides";

// Where the panel was left: its outer top-left corner on the screen of that key.
struct QuickPos {
    std::string monitor_key;
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const QuickPos&) const = default;
};

// "name|widthxheight|x,y" in physical pixels; equal keys mean the same screen.
std::string monitor_key(const platform::Monitor& monitor);

// Where show_quick puts a window of this size; none when there is no monitor.
std::optional<platform::Point> quick_placement(const std::optional<QuickPos>& remembered, platform::Size size,
                                               const std::vector<platform::Monitor>& monitors,
                                               std::optional<platform::Point> cursor);

// What remember_quick_position keeps for this window rectangle: none when no monitor holds it whole.
std::optional<QuickPos> position_to_remember(const platform::Rect& window,
                                             const std::vector<platform::Monitor>& monitors);

class QuickPanel {
public:
    // Delivers an event to the window of the given label.
    using EmitTo =
        std::function<void(std::string_view event, const std::optional<std::string>& payload, std::string_view label)>;
    // Reads the selection; runs on a background thread.
    using ReadSelection = std::function<std::optional<std::string>()>;

    QuickPanel(platform::Windows& windows, platform::MainQueue& main, ReadSelection read_selection, EmitTo emit_to);

    // Main thread, all of them.
    void toggle_quick();
    void show_quick();
    void hide_quick();
    void remember_quick_position();
    void show_guides();
    void hide_guides();

    void set_authenticated(bool authenticated) { authenticated_.store(authenticated); }
    bool authenticated() const { return authenticated_.load(); }
    std::optional<QuickPos> remembered();

private:
    platform::Windows& windows_;
    platform::MainQueue& main_;
    ReadSelection read_selection_;
    EmitTo emit_to_;
    std::atomic<bool> authenticated_{false};
    std::mutex quick_pos_mutex_;
    std::optional<QuickPos> quick_pos_;
};

}  // namespace moradune::shell::quick
