#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moradune::shell {

// What the desktop program takes from its command line and environment.
struct ShellOptions {
    // A configured backend replaces the embedded one. Empty: run the embedded backend.
    std::string backend_url;
    // Started from the autostart entry: the main window stays hidden until asked for.
    bool hidden = false;
    // The desktop entry's "タスク追加": the running program opens its new-task dialog.
    bool new_task = false;
    // Shows or hides the running program's quick panel, starting the program hidden when none runs.
    bool quick_entry = false;
    // The startup or activation token the program was started with ($DESKTOP_STARTUP_ID, else
    // $XDG_ACTIVATION_TOKEN): whoever shows a window for this launch passes it on, so the
    // window manager lets that window take the keyboard.
    std::string activation_token;
    bool help = false;
};

struct ShellOptionsResult {
    std::optional<ShellOptions> options;
    std::string error;  // set when options is empty
};

// Pure: argv (without the program name) and the environment in, options or a message out.
ShellOptionsResult parse_shell_options(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env);

// A remote backend must be https: a secure origin reaches plain http and ws only on loopback.
// Answers an error message, or empty when the address is acceptable.
std::string check_backend_url(const std::string& url);

std::string shell_usage();

}  // namespace moradune::shell
