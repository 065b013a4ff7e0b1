/*
 * Runs the real server as a child process that a test can pause, stop or kill. start goes through
 * launch, which forks and waits for the line that names the port, so the daemon is listening when
 * start returns; from then on pid_ and stdout_fd_ belong to the child until reap collects it. The
 * port is kept between runs so that clients can find a restarted daemon where it was. Its stderr
 * is appended to the log, whose end log_tail returns for failure messages.
 */
#include "daemon_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace moradune::testing::reliability {
namespace {

constexpr const char* kListening = "moradune-server: listening on http://127.0.0.1:";
constexpr int kStartTimeoutMs = 60'000;  // a loaded machine with PostgreSQL migrations to check

// Reads the first line the program prints, or nothing when it exits or stays silent.
std::string first_line(int fd) {
    std::string line;
    // One deadline for the whole line: an interrupted poll or a line that arrives in pieces does
    // not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (line.empty() || line.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        line.push_back(c);
    }
    return line;
}

bool all_threads_stopped(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "PID (NAME) STATE ...": the name may hold spaces and parentheses.
        const auto end = line.rfind(')');
        // The state letter is two characters past the last parenthesis. A thread that ended after
        // the listing leaves no line to read and counts as not stopped, so pause looks again.
        if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') return false;
    }
    return !error;
}

void close_inherited() {
    // Starts at 3 to keep stdin, stdout and stderr. Where close_range fails, the loop tries each
    // descriptor up to the limit.
    if (close_range(3, ~0U, 0) == 0) return;
    for (int fd = 3, end = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < end; ++fd) close(fd);
}

}  // namespace

DaemonProcess::DaemonProcess(std::string database_url, std::filesystem::path log_file)
    : url_(std::move(database_url)), log_(std::move(log_file)) {}

DaemonProcess::~DaemonProcess() {
    if (running()) kill_hard();
}

bool DaemonProcess::launch(std::uint16_t port) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args{MORADUNE_SERVER_BINARY, "--listen", listen, "--db", url_, "--log-level", "warn"};
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies leaves no daemon behind
        const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Both copies have to be made before close_inherited, which closes the original
        // descriptors of the pipe and the log.
        dup2(out[1], STDOUT_FILENO);
        if (log >= 0) dup2(log, STDERR_FILENO);
        // Not the test's client sockets: they must close when the test closes them.
        close_inherited();
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(MORADUNE_SERVER_BINARY, argv.data());
        // Reached only when execv failed. _exit leaves out the exit handlers and buffered output
        // copied from the test process.
        _exit(127);
    }
    // With the write end still open here, first_line would see no end of file when the child exits
    // and would wait out the full minute.
    close(out[1]);
    pid_ = pid;
    stdout_fd_ = out[0];
    const std::string line = first_line(stdout_fd_);
    if (!line.starts_with(kListening)) {
        kill_hard();
        return false;
    }
    // Read from the line because with port 0 the system chooses; stoi stops at the newline.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(std::string(kListening).size())));
    return true;
}

void DaemonProcess::start() {
    if (running()) throw std::logic_error("the daemon is running already");
    // Its old port may have been taken meanwhile; then any free one.
    if (port_ != 0 && launch(port_)) return;
    if (launch(0)) return;
    throw std::runtime_error("moradune-server did not start on " + url_ + "; its log ends:\n" + log_tail());
}

// Blocks until the child has ended. An exit gives its own code, a signal 128 plus its number, so
// SIGKILL gives 137.
int DaemonProcess::reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    close(stdout_fd_);
    stdout_fd_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void DaemonProcess::kill_hard() {
    if (!running()) return;
    kill(pid_, SIGKILL);
    reap();
}

int DaemonProcess::stop() {
    if (!running()) throw std::logic_error("the daemon is not running");
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a paused daemon handles it once it runs again
    return reap();
}

void DaemonProcess::pause() {
    if (!running()) return;
    kill(pid_, SIGSTOP);
    // The signal reaches each thread on its own; none may take a message after this returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_threads_stopped(pid_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds no more than the last 20 lines while reading; a log that cannot be opened gives an empty
// text.
std::string DaemonProcess::log_tail() const {
    std::ifstream in(log_);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > 20) lines.pop_front();
    }
    std::string tail;
    for (const auto& line : lines) tail += line + '\n';
    return tail;
}

}  // namespace moradune::testing::reliability
