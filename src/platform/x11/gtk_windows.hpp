#pragma once
// The program's windows on GTK under X11. Panels: kept above, out of taskbar and pager,
// utility type; the guide window never takes focus and lets every click through (an empty
// input shape); the quick panel is restacked above it whenever either is shown.
#include <gtk/gtk.h>

#include <map>
#include <set>
#include <string>

#include "platform/platform.hpp"

namespace moradune::shell::platform::x11 {

// Physical pixels per GTK pixel on the window's screen.
int scale_of(GtkWindow* window);

class GtkWindows final : public Windows {
public:
    // `document`: the widget in the window that shows the document.
    void add(const std::string& label, GtkWindow* window, GtkWidget* document);
    GtkWindow* find(std::string_view label) const;

    bool exists(std::string_view label) override { return find(label) != nullptr; }
    bool make_floating_panel(std::string_view label, PanelRole role) override;
    bool is_panel(std::string_view label) override { return panels_.count(std::string(label)) > 0; }
    bool is_visible(std::string_view label) override;
    std::optional<Point> outer_position(std::string_view label) override;
    std::optional<Size> outer_size(std::string_view label) override;
    std::optional<Point> inner_position(std::string_view label) override;
    std::optional<Rect> document_frame(std::string_view label) override;
    int scale(std::string_view label) override;
    std::optional<WindowState> state(std::string_view label) override;
    void move(std::string_view label, Point outer_top_left) override;
    void resize(std::string_view label, Size size) override;
    void set_maximized(std::string_view label, bool maximized) override;
    void focus(std::string_view label) override;
    void start_dragging(std::string_view label) override;
    void show(std::string_view label, Activation activation) override;
    void hide(std::string_view label) override;
    void hand_over_activation(std::string_view label, const std::string& token) override;
    void ignore_mouse(std::string_view label) override;
    std::vector<Monitor> monitors() override;
    std::optional<Point> cursor() override;

    // Whether the X input focus is on one of the program's windows (a keyboard grab does not
    // move it, unlike GTK's own idea of the active window).
    bool program_has_focus() const;
    // Calls `handler` on the main thread whenever one of the program's windows loses the X
    // focus, also while a keyboard grab is held (GTK itself stays silent then).
    void on_focus_out(std::function<void()> handler);

private:
    struct Entry {
        GtkWindow* window = nullptr;
        GtkWidget* document = nullptr;
    };
    const Entry* entry(std::string_view label) const;
    void restack_panels();

    std::map<std::string, Entry, std::less<>> windows_;
    std::map<std::string, PanelRole, std::less<>> panels_;
    std::function<void()> focus_out_;
    int xinput_opcode_ = -1;
};

}  // namespace moradune::shell::platform::x11
