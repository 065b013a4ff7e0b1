/*
 * Turns the command line and environment into ShellOptions, or into a message that says why they
 * were refused. Environment values are read first, so arguments can override the backend address.
 * Whichever source it came from, the final address loses its trailing slashes and then has to pass
 * the URL check, which allows plain http only for loopback hosts. Nothing here keeps state or
 * reads the process environment itself.
 */
#include "app/options.hpp"

#include <algorithm>
#include <cctype>

namespace moradune::shell {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each char, which may be signed, goes
    // through unsigned char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Compares exactly, so the caller passes the host in lower case, without its port and with the
// IPv6 brackets kept.
bool is_loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

std::string check_backend_url(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return "バックエンドのアドレスが正しくありません: " + url;
    const std::string scheme = lower(url.substr(0, scheme_end));
    const std::string rest = url.substr(scheme_end + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string::npos)
        return "バックエンドのアドレスが正しくありません: " + url;
    std::string host = authority;
    // An IPv6 address contains colons itself, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the host is empty, which is not
    // loopback.
    if (host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    host = lower(host);
    if (scheme == "https") return {};
    if (scheme == "http" && is_loopback_host(host)) return {};
    return "リモートのバックエンドは https:// で指定してください: " + url;
}

ShellOptionsResult parse_shell_options(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env) {
    ShellOptions options;
    if (auto it = env.find("MORADUNE_BACKEND"); it != env.end()) options.backend_url = it->second;
    // The first non-empty token wins, so an empty DESKTOP_STARTUP_ID still lets
    // XDG_ACTIVATION_TOKEN count.
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        if (auto it = env.find(name); options.activation_token.empty() && it != env.end())
            options.activation_token = it->second;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--hidden") {
            options.hidden = true;
        } else if (arg == "--new-task") {
            options.new_task = true;
        } else if (arg == "--quick-entry") {
            options.quick_entry = true;
        } else if (arg == "--backend") {
            if (i + 1 >= args.size()) return {std::nullopt, "--backend needs a URL"};
            // Takes the next argument whatever it looks like, and the increment keeps the loop
            // from parsing it as an option.
            options.backend_url = args[++i];
        } else if (arg.rfind("--backend=", 0) == 0) {
            options.backend_url = arg.substr(10);
        } else if (arg.rfind("--gapplication-", 0) == 0) {
            // GApplication's own options pass through untouched.
        } else {
            return {std::nullopt, "unknown option: " + arg};
        }
    }
    while (!options.backend_url.empty() && options.backend_url.back() == '/') options.backend_url.pop_back();
    // An empty address skips the check, since it selects the embedded backend.
    if (!options.backend_url.empty()) {
        if (auto error = check_backend_url(options.backend_url); !error.empty()) return {std::nullopt, error};
    }
    return {options, {}};
}

std::string shell_usage() {
    return "Usage: moradune [--backend URL] [--hidden] [--new-task] [--quick-entry]\n"
           "\n"
           "  --backend URL   use this backend instead of the embedded one (env MORADUNE_BACKEND);\n"
           "                  a remote backend must be https://, http:// only on loopback\n"
           "  --hidden        start with the main window hidden (the autostart entry)\n"
           "  --new-task      open the new-task dialog in the main window\n"
           "  --quick-entry   show or hide the quick-entry panel (bind this to a key in the\n"
           "                  desktop's keyboard settings where the program cannot)\n"
           "  --help          show this text\n";
}

}  // namespace moradune::shell
