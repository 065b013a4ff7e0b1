#include "quick/quick_entry.hpp"

namespace moradune::shell::quick {

QuickEntry::QuickEntry(QuickPanel& panel, platform::Windows& windows, std::function<void()> show_sign_in)
    : panel_(panel), windows_(windows), show_sign_in_(std::move(show_sign_in)) {}

void QuickEntry::request(const std::string& activation_token) {
    if (!known_) {
        waiting_ = activation_token;  // a second request before the answer is the same wish
        return;
    }
    fulfil(activation_token);
}

void QuickEntry::sign_in_known() {
    known_ = true;
    if (!waiting_) return;
    const std::string token = *waiting_;
    waiting_.reset();
    fulfil(token);
}

void QuickEntry::fulfil(const std::string& activation_token) {
    // Nobody signed in: the panel could store nothing, so the user is shown where to sign in.
    if (!panel_.authenticated()) {
        show_sign_in_();
        return;
    }
    if (!activation_token.empty() && !windows_.is_visible(kQuick))
        windows_.hand_over_activation(kQuick, activation_token);
    panel_.toggle_quick();
}

}  // namespace moradune::shell::quick
