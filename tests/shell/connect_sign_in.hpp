#pragma once
// Signing the real program in through the connect page, with curl as the browser: the
// session's handler of web addresses records what the program opens.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.hpp"

namespace moradune::testing {

// Makes a script the session's default handler of web addresses; it appends each address it
// is given to the returned file, and writes the environment it was started with beside it
// (that file's name with ".environment" added). Call before the program starts.
std::string register_url_recorder(const DesktopSession& session);

struct Page {
    int status = 0;
    std::string body;
};

// One browser request with the session's cookie jar; redirects are followed.
Page browse(const DesktopSession& session, std::vector<std::string> args);

// Runs until the condition (a script answering true) holds in the view.
void wait_in(DesktopSession& session, const std::string& view, const std::string& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Presses the main document's sign-in button, creates the e-mail account on the connect
// page, and waits until the main document shows the planner. Answers an empty text, or
// what went wrong.
std::string sign_in_with_new_account(DesktopSession& session, const std::string& opened_urls, const std::string& email);

struct StoredTask {
    std::string title;
    int64_t scheduled_start = 0;
    std::string category;
};

// Reads the program's own database, read-only, while the program runs, until a task of that
// title is there (or 20 s have passed).
std::optional<StoredTask> wait_for_task(const DesktopSession& session, const std::string& title);

}  // namespace moradune::testing
