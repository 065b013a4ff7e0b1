#pragma once
// `moradune --quick-entry`: the command a desktop binds where the program cannot hear its own
// shortcut (Wayland). Each request toggles the panel like a press of the shortcut; one that
// arrives before the main document has said whether anyone is signed in waits for that answer.
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "quick/quick_panel.hpp"

namespace moradune::shell::quick {

class QuickEntry {
public:
    // show_sign_in: brings the main window, which shows the sign-in screen, forward.
    QuickEntry(QuickPanel& panel, platform::Windows& windows, std::function<void()> show_sign_in);

    // Main thread, both. The token is the launch's startup or activation token (may be empty).
    void request(const std::string& activation_token);
    // The main document has told the panel whether someone is signed in.
    void sign_in_known();

private:
    void fulfil(const std::string& activation_token);

    QuickPanel& panel_;
    platform::Windows& windows_;
    std::function<void()> show_sign_in_;
    bool known_ = false;
    std::optional<std::string> waiting_;  // the token of a request that waits for the answer
};

}  // namespace moradune::shell::quick
