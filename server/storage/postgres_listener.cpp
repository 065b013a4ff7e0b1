/*
 * Keeps one PostgreSQL connection in LISTEN on a background thread and passes each payload to a
 * callback. The constructor opens the first connection on the caller's thread, so a failure there
 * reaches the caller, then hands it to run(), which owns it from then on. run() sleeps in poll()
 * on the socket and on a pipe; the destructor writes to the pipe to end that sleep and then joins.
 * Both callbacks run on the background thread, one at a time.
 */
#include "storage/postgres_listener.hpp"

#include "log/log.hpp"
#include "storage/postgres_database.hpp"
#include "storage/storage_error.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace moradune::server::storage {
namespace {

constexpr int kFirstPauseMs = 50;
constexpr int kLongestPauseMs = 2000;

using Conn = std::unique_ptr<pg_conn, void (*)(pg_conn*)>;

Conn listening(const std::string& url, const std::string& channel, const std::string& name) {
    auto conn = connect_postgres(url, name.c_str());
    const std::string listen = "LISTEN " + channel;  // a fixed name of ours, never outside input
    PGresult* result = PQexec(conn.get(), listen.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    // The error text belongs to the connection, not to the result, so it outlives PQclear.
    if (!ok) throw StorageError("cannot LISTEN: " + std::string(PQerrorMessage(conn.get())));
    return conn;
}

}  // namespace

struct PostgresListener::Connection {
    Conn conn;
};

PostgresListener::PostgresListener(std::string url, std::string channel, std::string application_name, Deliver deliver,
                                   Resumed resumed)
    : url_(std::move(url)),
      channel_(std::move(channel)),
      application_name_(std::move(application_name)),
      deliver_(std::move(deliver)),
      resumed_(std::move(resumed)) {
    // Connecting comes before the pipe and the thread: when it throws, the destructor does not
    // run, and nothing is left to clean up.
    auto conn = listening(url_, channel_, application_name_);
    if (pipe(wake_) != 0) throw StorageError("cannot make a pipe");
    auto* first = new Connection{std::move(conn)};
    thread_ = std::thread([this, first] { run(first); });
}

PostgresListener::~PostgresListener() {
    stopping_ = true;
    const char byte = 0;
    // The byte is never read, so the pipe stays readable and a later poll() also returns at once.
    [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    // The thread polls this end until it finishes, so the pipe closes only after the join.
    close(wake_[0]);
    close(wake_[1]);
}

void PostgresListener::run(Connection* first) {
    std::unique_ptr<Connection> connection(first);
    int pause_ms = kFirstPauseMs;
    while (!stopping_) {
        if (!connection) {
            pollfd wait{wake_[0], POLLIN, 0};
            // The pause is spent waiting on the pipe: a timeout means try again, a readable pipe
            // means stop, so shutdown need not sit out the pause.
            if (poll(&wait, 1, pause_ms) > 0) break;
            // Failed tries wait 50, 100, 200, 400, 800, 1600 and then 2000 ms each time.
            pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
            try {
                connection = std::make_unique<Connection>(Connection{listening(url_, channel_, application_name_)});
            } catch (const StorageError& error) {
                log::warn(std::string("cannot listen for other instances' commits yet: ") + error.what());
                continue;
            }
            log::info("listening for other instances' commits again");
            pause_ms = kFirstPauseMs;
            // Runs once LISTEN is in force: a commit made while the callback works then arrives as
            // a notification instead of falling into a gap.
            resumed_();
        }
        pg_conn* conn = connection->conn.get();
        pollfd waits[2] = {{PQsocket(conn), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A signal can interrupt poll(); the loop looks at stopping_ and waits again.
        if (poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents != 0) break;
        if (PQconsumeInput(conn) == 0 || PQstatus(conn) != CONNECTION_OK) {
            log::warn("lost the connection that listens for other instances' commits: " +
                      std::string(PQerrorMessage(conn)));
            connection.reset();
            continue;
        }
        // Takes all that is buffered, since poll() does not report notifications libpq has already
        // read from the socket.
        while (PGnotify* note = PQnotifies(conn)) {
            // Copied first, because `extra` points into the memory freed next.
            const std::string payload = note->extra != nullptr ? note->extra : "";
            PQfreemem(note);
            try {
                deliver_(payload);
            } catch (const std::exception& error) {
                log::error(std::string("a commit notification failed: ") + error.what());
            }
        }
    }
}

}  // namespace moradune::server::storage
