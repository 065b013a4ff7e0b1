#pragma once
// Steps of the desktop sign-in as a browser and the desktop program take them, against the
// real service. For tests only.

#include "http_browser.hpp"

#include <cstdint>
#include <string>

namespace moradune::testing {

std::string connect_target(const std::string& challenge, const std::string& provider = "google");
// "http://127.0.0.1:PORT/x?y" → "/x?y"
std::string target_of(const std::string& url);

// Submits the connect page's e-mail form with `mode` ("sign-in" or "sign-up") for `challenge`,
// with the form's `csrf` field as a page of this browser gave it.
HttpAnswer post_password(HttpBrowser& browser, const std::string& csrf, const std::string& challenge,
                         const std::string& mode, const std::string& email, const std::string& password);
// The code the desktop program shows for `challenge` while the browser step runs.
std::string shown_code(const std::string& challenge);
// Opens the connect page in a signed-in browser and confirms the challenge with `code`
// (by default the one the program shows).
HttpAnswer confirm_challenge(HttpBrowser& browser, const std::string& challenge, const std::string& code = {});
// Opens the connect page, submits its e-mail form with `mode` ("sign-in" or "sign-up") and,
// once the browser is signed in, types the program's code: the desktop program's challenge
// is then complete. Answers the last page (a 303 to "/connect-desktop/done" when it worked).
HttpAnswer submit_password(HttpBrowser& browser, const std::string& challenge, const std::string& mode,
                           const std::string& email, const std::string& password);

struct SignedIn {
    std::string user_id;
    std::string backend_token;
};

// A new e-mail account, signed in in `browser`, with a backend token from its session.
SignedIn sign_up(HttpBrowser& browser, const std::string& email, const std::string& password = "correct horse");

}  // namespace moradune::testing
