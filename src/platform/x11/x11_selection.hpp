#pragma once
// The focused application's selection on X11: the PRIMARY selection, believed only when its
// owner is the client of the focused window (otherwise it may be stale text of another
// program). No synthetic copy: a synthetic Ctrl+C interrupts whatever runs in a terminal.
#include <string>

#include "platform/platform.hpp"

namespace moradune::shell::platform::x11 {

// Latin-1 (the STRING target) to UTF-8.
std::string latin1_to_utf8(std::string_view text);

class X11Selection final : public SelectionSource {
public:
    // display_name: the X display to read from; each read opens its own connection, since
    // it runs on a background thread and GDK's connection belongs to the main thread.
    X11Selection(std::string display_name, bool trusted);

    FocusedSelection focused_selection(std::chrono::milliseconds timeout) override;
    bool trusted() override { return trusted_; }
    CopyPath* copy_path() override { return nullptr; }
    void sleep_for(std::chrono::milliseconds duration) override;
    std::chrono::milliseconds now() override;

private:
    std::string display_name_;
    bool trusted_;
};

}  // namespace moradune::shell::platform::x11
