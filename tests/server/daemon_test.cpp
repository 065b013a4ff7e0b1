// The daemon as its users run it: a real process, its start line, its exit codes.

#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One running server process. exit_code() both reaps `pid` and closes `output`, so it is called
// once per Daemon and neither member may be used after it.
struct Daemon {
    pid_t pid = -1;
    FILE* output = nullptr;  // the daemon's stdout
};

// `open_files`: a soft and hard limit on descriptors for the daemon, or 0 for the test's own.
Daemon spawn(const std::vector<std::string>& args, rlim_t open_files = 0) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        // Set between fork and exec, the limit binds the child alone and survives execv. The test
        // process keeps its own.
        if (open_files != 0) {
            const rlimit limit{open_files, open_files};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The copy on descriptor 1 must exist before both pipe ends are closed. Closing them keeps
        // spare descriptors out of the daemon, where they would count against its limit.
        dup2(pipe_fds[1], STDOUT_FILENO);
        freopen("/dev/null", "w", stderr);  // its messages are checked by exit code here
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // execv wants non-const pointers but does not write through them. The strings stay owned
        // by `args`, which lives until the process image is replaced, and the null pointer ends
        // the list.
        std::vector<char*> argv{const_cast<char*>(MORADUNE_SERVER_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(MORADUNE_SERVER_BINARY, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, and 127 differs from the codes 0, 1 and 2 expected below.
        _exit(127);
    }
    // While the parent held this write end, the pipe would never report end of file, and
    // first_line() would hang on a daemon that exits without printing.
    close(pipe_fds[1]);
    return {pid, fdopen(pipe_fds[0], "r")};
}

// Blocks until the process ends, so the caller must have signalled it or expect it to stop by
// itself. The pipe is closed after the wait, since a daemon still printing into a closed pipe
// would get SIGPIPE. Death by a signal gives -1, which no real exit code equals.
int exit_code(Daemon& daemon) {
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    fclose(daemon.output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until a whole line arrives, which is how the tests wait for the daemon before connecting.
// The newline is kept; end of file before any text gives an empty string.
std::string first_line(FILE* output) {
    std::array<char, 512> line{};
    if (fgets(line.data(), line.size(), output) == nullptr) return {};
    return line.data();
}

std::string get(std::uint16_t port, std::string_view target) {
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    net::write(socket,
               net::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::string reply;
    boost::system::error_code ignored;
    // Reads until the server closes the connection, which the `Connection: close` header asks for.
    // End of file is reported as an error, hence the ignored code.
    net::read(socket, net::dynamic_buffer(reply), ignored);
    return reply;
}

TEST(Daemon, ServesUntilSigtermAndSaysWhereToOpenIt) {
    TempDir dir;
    const moradune::testing::TestDatabase database(dir / "m.db");
    std::filesystem::create_directory(dir / "www");
    auto daemon = spawn({"--listen", "127.0.0.1:0", "--db", database.url(), "--web-root", (dir / "www").string(),
                         "--log-level", "error"});
    const auto line = first_line(daemon.output);
    const std::string prefix = "moradune-server: listening on http://127.0.0.1:";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    // Port 0 lets the system choose, so the real port comes from the line. stoi stops at the first
    // non-digit: "54321, open ..." gives 54321.
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    const auto url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(line, prefix + std::to_string(port) + ", open " + url + "/ in a browser\n");

    EXPECT_TRUE(get(port, "/healthz").starts_with("HTTP/1.1 200 OK\r\n"));
    kill(daemon.pid, SIGTERM);
    EXPECT_EQ(exit_code(daemon), 0);
}

// Idle sockets by the hundred from two addresses, against a daemon with 256 descriptors: it
// fits its connection limit to them (192), refuses what is over the per-address limit at once,
// and a normal client is served all along.
TEST(Daemon, IdleSocketsUpToTheDescriptorLimitLeaveANormalClientServed) {
    namespace net = boost::asio;
    TempDir dir;
    const moradune::testing::TestDatabase database(dir / "m.db");
    constexpr int kPerAddress = 64;
    auto daemon = spawn({"--listen", "127.0.0.1:0", "--db", database.url(), "--log-level", "error",
                         "--max-connections-per-address", std::to_string(kPerAddress)},
                        256);
    const auto line = first_line(daemon.output);
    const std::string prefix = "moradune-server: listening on http://127.0.0.1:";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));

    net::io_context ioc;
    std::vector<net::ip::tcp::socket> idle;
    int refused = 0;
    for (const auto* source : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 150; ++i) {
            net::ip::tcp::socket socket(ioc);
            socket.open(net::ip::tcp::v4());
            socket.bind({net::ip::make_address(source), 0});
            boost::system::error_code error;
            socket.connect({net::ip::make_address("127.0.0.1"), port}, error);
            if (!error) idle.push_back(std::move(socket));
        }
        EXPECT_TRUE(get(port, "/healthz").starts_with("HTTP/1.1 200 OK\r\n"));
    }
    // The ones over the per-address limit heard at once why they are not served.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& socket : idle) {
        boost::system::error_code error;
        // Nothing to read means the daemon is holding the socket open without an answer. Reading
        // it would block, so it is skipped.
        if (socket.available(error) == 0) continue;
        std::string reply(64, '\0');
        reply.resize(socket.read_some(net::buffer(reply), error));
        refused += reply.starts_with("HTTP/1.1 503");
    }
    // Of 150 sockets per address 64 are kept, so 2 * 86 = 172 are refused and 128 stay open, below
    // the limit of 192.
    EXPECT_EQ(refused, 2 * (150 - kPerAddress));
    EXPECT_TRUE(get(port, "/healthz").starts_with("HTTP/1.1 200 OK\r\n"));
    kill(daemon.pid, SIGTERM);
    EXPECT_EQ(exit_code(daemon), 0);
}

TEST(Daemon, ExitCodesTellUsageErrorsFromRuntimeFailures) {
    TempDir dir;
    const moradune::testing::TestDatabase database(dir / "m.db");
    auto help = spawn({"--help"});
    EXPECT_TRUE(first_line(help.output).starts_with("Usage: moradune-server"));
    EXPECT_EQ(exit_code(help), 0);

    auto unknown = spawn({"--no-such-option"});
    EXPECT_EQ(exit_code(unknown), 2);
    auto bad_value = spawn({"--log-level", "loud", "--db", "sqlite:" + (dir / "m.db").string()});
    EXPECT_EQ(exit_code(bad_value), 2);

    // These arguments are well formed; it is the missing directory that fails, so the code is 1
    // and not 2.
    auto no_root = spawn({"--listen", "127.0.0.1:0", "--db", database.url(), "--web-root", (dir / "missing").string()});
    EXPECT_EQ(exit_code(no_root), 1);
}

}  // namespace
