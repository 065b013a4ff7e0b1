// The Google stand-in as a program, for browser tests: serves a sample account until it is
// told to stop, printing "listening on http://HOST:PORT" once it is ready.
//
//   google-standin [--listen 127.0.0.1:0] [--client-id ID] [--client-secret SECRET]

#include "google_standin.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The signal handler is the only writer and main polls it. A volatile sig_atomic_t is a type the
// language lets a handler write safely.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// Returns 2 so that callers can write "return usage(...)". The text goes to stderr, which leaves
// stdout to the ready line.
int usage(const std::string& problem) {
    std::cerr << "google-standin: " << problem
              << "\nusage: google-standin [--listen 127.0.0.1:PORT] [--client-id ID] [--client-secret SECRET]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:0";
    std::string client_id = "standin-client";
    std::string client_secret = "standin-secret";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The comma operator drops the 2 from usage, so asking for help exits with 0.
        if (arg == "--help" || arg == "-h") return usage("a local stand-in for Google's OAuth and Calendar API"), 0;
        // Every option past this point takes a value. This check comes before the names are
        // compared, so a lone "--foo" is told it needs a value, not that it is unknown.
        if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--listen") listen = value;
        else if (arg == "--client-id") client_id = value;
        else if (arg == "--client-secret") client_secret = value;
        else return usage("unknown option " + std::string(arg));
    }
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || listen.substr(0, colon) != "127.0.0.1") {
        return usage("--listen takes 127.0.0.1:PORT (the stand-in serves loopback only)");
    }
    int port = -1;
    try {
        port = std::stoi(listen.substr(colon + 1));
    } catch (...) {
    }
    if (port < 0 || port > 65535) return usage("invalid port in " + listen);

    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    try {
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        moradune::testing::GoogleStandin standin(client_id, client_secret, moradune::testing::sample_account(now),
                                                 "127.0.0.1", static_cast<std::uint16_t>(port));
        // std::endl flushes, so a parent process reading through a pipe sees the line at once.
        std::cout << "listening on " << standin.base() << std::endl;
        while (stop_requested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& error) {
        std::cerr << "google-standin: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
