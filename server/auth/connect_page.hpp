#pragma once
// The pages of "/connect-desktop", rendered on the server: no script, one stylesheet
// allowed by its hash, every interpolated text escaped. Pure functions.

#include <optional>
#include <string>
#include <vector>

namespace moradune::server::auth {

struct ProviderButton {
    std::string id;     // "google", "apple"
    std::string label;  // "Google", "Apple"
    bool configured = false;
    std::string start_url;  // where its button leads, when configured
};

// The sign-in form, for a browser without a session.
struct SignInView {
    std::string challenge;
    std::string provider;  // the provider the desktop program asked for, or empty
    std::string csrf;
    std::vector<ProviderButton> providers;
    std::string email;  // typed before, shown again after an error
    std::optional<std::string> error;
};

// The question to a browser that already holds a session.
struct ConfirmView {
    std::string challenge;
    std::string provider;
    std::string csrf;
    std::string email;
    std::string name;
    std::optional<std::string> error;
};

std::string render_sign_in(const SignInView& view);
std::string render_confirm(const ConfirmView& view);
// A page with a headline and a paragraph: the end of the sign-in, or why it cannot go on.
std::string render_message(const std::string& title, const std::string& message, bool success);

// The Content-Security-Policy every page of the flow is sent with.
const std::string& page_security_policy();

}  // namespace moradune::server::auth
