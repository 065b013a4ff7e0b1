// moradune-server: the backend service as a daemon, for a team or a host.

#include "config/options.hpp"
#include "functions/reference.hpp"
#include "http/server.hpp"
#include "log/log.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// Runs the server until a signal stops it, or prints the catalogue of functions it registers and
// exits. The describe flag is looked for first; otherwise arguments and environment are parsed,
// and serving begins only when that yields Options. Both modes construct a Server, start it and
// stop it, and serving waits between the two for SIGINT or SIGTERM. Standard exceptions from
// either mode are printed and give exit code 1, while bad options give 2.
constexpr const char* kProgram = "moradune-server";

int serve(const moradune::server::Options& options) {
    // Blocked before any thread starts, so the signals reach only the sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit the mask of their creator, so those the server starts keep both signals
    // blocked too. A signal that arrives during startup stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    moradune::server::Server server(options);
    server.start();
    std::string line = std::string(kProgram) + ": listening on " + server.url();
    if (options.webRoot) line += ", open " + server.url() + "/ in a browser";
    std::cout << line << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
    moradune::server::log::info(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    // Both signals are still blocked here, so a second Ctrl+C does not cut the stop short.
    server.stop();
    return 0;
}

// The reference of the catalogue a server registers, read from a server started on a data
// folder of its own that is removed again: the functions are described as they are served.
int describe(bool markdown) {
    namespace fs = std::filesystem;
    // mkdtemp overwrites the six X characters in place, so this must be a writable string;
    // afterwards it holds the real folder name.
    std::string folder = (fs::temp_directory_path() / "moradune-describe-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    try {
        moradune::server::Options options;
        options.listenHost = "127.0.0.1";
        // Port 0 lets the system choose, so this works beside a daemon already on the default
        // port.
        options.listenPort = 0;
        options.databaseUrl = "sqlite:" + (fs::path(folder) / "describe.db").string();
        options.logLevel = moradune::server::LogLevel::warn;
        moradune::server::Server server(options);
        server.start();
        const auto description = moradune::server::functions::describe_functions(server.functions());
        server.stop();
        std::cout << (markdown ? moradune::server::functions::functions_markdown(description)
                               : description.dump(2) + "\n");
    } catch (...) {
        // Unwinding has already destroyed the server, so its database is no longer in use when the
        // folder goes.
        fs::remove_all(folder);
        throw;
    }
    fs::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace moradune::server;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the sole argument; beside others the flag goes to parse_options.
    if (args.size() == 1 && (args[0] == "--describe-functions" || args[0] == "--describe-functions=markdown")) {
        try {
            return describe(args[0].ends_with("markdown"));
        } catch (const std::exception& error) {
            std::cerr << kProgram << ": " << error.what() << '\n';
            return 1;
        }
    }
    const auto parsed = parse_options(args, current_environment());
    if (const auto* error = std::get_if<OptionsError>(&parsed)) {
        std::cerr << kProgram << ": " << error->message << "\nTry '" << kProgram << " --help'.\n";
        return 2;
    }
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::cout << help_text(kProgram);
        return 0;
    }
    try {
        return serve(std::get<Options>(parsed));
    } catch (const std::exception& error) {
        std::cerr << kProgram << ": " << error.what() << '\n';
        return 1;
    }
}
