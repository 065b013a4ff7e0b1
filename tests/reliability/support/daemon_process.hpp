#pragma once
// The real moradune-server program on a test database, as an operator runs it: started,
// killed with SIGKILL or stopped with SIGTERM, and started again on the same data, on the
// same port while that is free (clients dial the address they knew).

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace moradune::testing::reliability {

class DaemonProcess {
public:
    // Its standard error goes to `log_file`, appended across restarts.
    DaemonProcess(std::string database_url, std::filesystem::path log_file);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Starts it and waits for its "listening on" line; throws std::runtime_error (with the
    // end of its log) when it does not come up.
    void start();
    // SIGKILL: no chance to finish anything.
    void kill_hard();
    // SIGTERM; answers its exit code (128 + the signal when a signal ended it).
    int stop();
    // SIGSTOP: it takes connections and messages into its socket buffers but handles none
    // of them until it is killed or stopped.
    void pause();

    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    // The last lines of its log, for failure messages.
    std::string log_tail() const;

private:
    bool launch(std::uint16_t port);
    int reap();

    std::string url_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace moradune::testing::reliability
