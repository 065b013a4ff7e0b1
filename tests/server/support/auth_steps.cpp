/*
 * Walks the desktop sign-in through the service's own pages, the way a browser would. A step opens
 * the connect page, takes the csrf field from its HTML and posts it back with the form, so the
 * same HttpBrowser has to be used from start to end. Password sign-in leads on to confirming the
 * challenge, and creating an account builds on both before reading the session and a backend
 * token.
 */
#include "auth_steps.hpp"

#include "auth/confirmation_code.hpp"
#include "auth/encoding.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace moradune::testing {

// The challenge is percent-encoded; `provider` goes in as it stands and must already fit a query.
std::string connect_target(const std::string& challenge, const std::string& provider) {
    return "/connect-desktop?challenge=" + server::auth::percent_encode(challenge) + "&provider=" + provider;
}

// Searching from scheme + 3 skips "://", so the slash found starts the path. Text without a scheme
// comes back unchanged, and a bare origin gives "/".
std::string target_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

HttpAnswer post_password(HttpBrowser& browser, const std::string& csrf, const std::string& challenge,
                         const std::string& mode, const std::string& email, const std::string& password) {
    // The Origin header is the service's own address, as a browser sends it with a form from that
    // page.
    return browser.post_form("/connect-desktop/password",
                             {{"challenge", challenge},
                              {"provider", "google"},
                              {"csrf", csrf},
                              {"mode", mode},
                              {"email", email},
                              {"password", password}},
                             {{"Origin", "http://127.0.0.1:" + std::to_string(browser.port())}});
}

std::string shown_code(const std::string& challenge) { return server::auth::confirmation_code(challenge); }

HttpAnswer confirm_challenge(HttpBrowser& browser, const std::string& challenge, const std::string& code) {
    const auto question = browser.get(connect_target(challenge));
    // Without the question page there is no csrf field to send, so the caller gets this answer to
    // inspect.
    if (question.status != 200) return question;
    return browser.post_form("/connect-desktop/confirm",
                             {{"challenge", challenge},
                              {"provider", "google"},
                              {"csrf", input_value(question.body, "csrf")},
                              {"code", code.empty() ? shown_code(challenge) : code}},
                             {{"Origin", "http://127.0.0.1:" + std::to_string(browser.port())}});
}

HttpAnswer submit_password(HttpBrowser& browser, const std::string& challenge, const std::string& mode,
                           const std::string& email, const std::string& password) {
    const auto page = browser.get(connect_target(challenge));
    const auto signed_in = post_password(browser, input_value(page.body, "csrf"), challenge, mode, email, password);
    // A 303 means the browser is signed in; another status is the form's refusal and ends the
    // steps.
    if (signed_in.status != 303) return signed_in;
    return confirm_challenge(browser, challenge);
}

SignedIn sign_up(HttpBrowser& browser, const std::string& email, const std::string& password) {
    const auto done = submit_password(browser, new_challenge(), "sign-up", email, password);
    // Throws instead of recording an expectation, since a caller cannot go on without the ids.
    if (done.status != 303) throw std::runtime_error("sign-up failed with status " + std::to_string(done.status));
    const auto session = nlohmann::json::parse(browser.get("/api/auth/session").body);
    const auto token = nlohmann::json::parse(browser.get("/api/auth/token").body);
    return {session.at("user").at("id").get<std::string>(), token.at("token").get<std::string>()};
}

}  // namespace moradune::testing
