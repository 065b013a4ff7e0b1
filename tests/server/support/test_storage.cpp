/*
 * Gives each test its own data, as a SQLite path or as a database on a private PostgreSQL server.
 * The first use of cluster() initialises and starts that server, then prepares one template with
 * the schema applied. Each non-empty TestDatabase is a copy of the template, which spares it the
 * migrations, and its destructor drops the copy. An empty name_ marks the SQLite case throughout.
 */
#include "test_storage.hpp"

#include "storage/postgres_database.hpp"
#include "storage/sqlite_database.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace moradune::testing {
namespace {

constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
constexpr const char* kTemplate = "moradune_template";

std::string quote(const std::string& name) { return '"' + name + '"'; }

// Starts `argv` with its output in `log`, as the postgres user when this process is root.
pid_t spawn(std::vector<std::string> argv, const std::filesystem::path& log) {
    if (geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    const pid_t pid = fork();
    // Returns in the parent without waiting; the caller has to reap the process with waitpid.
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test binary leaves no server behind
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when exec fails. _exit skips the exit handlers and stream buffers inherited
        // from the test binary, which belong to the parent.
        _exit(127);
    }
    return pid;
}

// Waits for the command to end, and treats death by a signal like a non-zero exit.
void run(std::vector<std::string> argv, const std::filesystem::path& log) {
    int status = 0;
    waitpid(spawn(std::move(argv), log), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("PostgreSQL setup failed (" + argv[0] + "), see " + log.string());
}

// Owns the server process and its directory, from initdb to removal.
class Cluster {
public:
    Cluster() {
        const std::filesystem::path bin = kBinaries;
        if (!std::filesystem::exists(bin / "initdb") || !std::filesystem::exists(bin / "postgres"))
            throw std::runtime_error(std::string("PostgreSQL 15 is not installed: no initdb and postgres in ") +
                                     kBinaries + " (scripts/bootstrap installs the postgresql package)");
        // mkdtemp overwrites the X characters in place, so the path needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "moradune-pg-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // mkdtemp makes a directory only its owner can enter, so it is handed to the user that
        // initdb and postgres will run as.
        if (geteuid() == 0) {
            const passwd* postgres = getpwnam("postgres");
            if (postgres == nullptr) throw std::runtime_error("there is no postgres user to run PostgreSQL as");
            if (chown(dir_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) throw std::runtime_error("chown failed");
        }
        const auto log = dir_ / "server.log";
        run({(bin / "initdb").string(), "-D", (dir_ / "data").string(), "-A", "trust", "-U", "postgres", "--no-sync",
             "-E", "UTF8", "--locale=C"},
            dir_ / "initdb.log");
        // Durability is not what these tests are about.
        server_ = spawn({(bin / "postgres").string(), "-D", (dir_ / "data").string(), "-k", dir_.string(), "-c",
                         "listen_addresses=", "-p", "5432", "-F", "-c", "full_page_writes=off", "-c",
                         "synchronous_commit=off", "-c", "max_connections=200"},
                        log);
        admin_url_ = url_of("postgres");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // spawn() returns before the server accepts connections, so this tries a fresh connection
        // every 50 ms until one succeeds or 30 seconds have passed.
        for (;;) {
            PGconn* conn = PQconnectdb(admin_url_.c_str());
            const bool up = PQstatus(conn) == CONNECTION_OK;
            PQfinish(conn);
            if (up) break;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("PostgreSQL did not start, see " + log.string());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        admin("CREATE DATABASE " + quote(kTemplate));
        // Applies the schema to the template and is destroyed as the constructor returns.
        // PostgreSQL refuses to copy a template that has other sessions, so nothing should stay
        // connected to it.
        server::storage::PostgresDatabase migrate(url_of(kTemplate), true);
    }

    ~Cluster() {
        if (server_ > 0) {
            try {
                // An immediate stop skips the orderly shutdown, which is fine for data about to be
                // deleted.
                run({std::string(kBinaries) + "/pg_ctl", "stop", "-D", (dir_ / "data").string(), "-m", "immediate",
                     "-s"},
                    dir_ / "stop.log");
            } catch (const std::exception&) {
                kill(server_, SIGTERM);  // runuser passes it on
            }
            int status = 0;
            // Reaps the server before its directory is removed, so it is no longer writing there.
            waitpid(server_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string url_of(const std::string& database) const {
        // The host is a directory, which makes libpq use the unix socket in it; the port only
        // selects the socket's file name.
        return "postgresql:///" + database + "?host=" + dir_.string() + "&port=5432&user=postgres";
    }

    void admin(const std::string& sql) {
        // Runs administrative commands one at a time across threads, each on its own connection.
        std::lock_guard lock(mutex_);
        PGconn* conn = PQconnectdb(admin_url_.c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(result);
        // Copied before PQfinish frees the connection that owns the text. A failed connection also
        // ends in the exception below, as libpq reports a null result as a fatal error.
        const std::string error = PQerrorMessage(conn);
        PQclear(result);
        PQfinish(conn);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error("PostgreSQL: " + sql + ": " + error);
    }

    // Process 4711 gets "t4711_1", then "t4711_2"; the atomic counter keeps names distinct between
    // threads.
    std::string new_name() { return "t" + std::to_string(getpid()) + "_" + std::to_string(++count_); }

private:
    std::filesystem::path dir_;
    pid_t server_ = -1;
    std::string admin_url_;
    std::mutex mutex_;
    std::atomic<int> count_{0};
};

Cluster& cluster() {
    // Built on the first call, even with several threads, and destroyed at normal exit.
    static Cluster instance;
    return instance;
}

}  // namespace

bool testing_postgres() {
    const char* storage = std::getenv("MORADUNE_TEST_STORAGE");
    return storage != nullptr && std::string(storage) == "postgresql";
}

TestDatabase::TestDatabase(const std::filesystem::path& sqlite_file, bool empty) {
    if (!testing_postgres()) {
        // Only records the path; open() or a server creates the connection.
        url_ = "sqlite:" + sqlite_file.string();
        return;
    }
    auto& server = cluster();
    name_ = server.new_name();
    server.admin("CREATE DATABASE " + quote(name_) + (empty ? "" : " TEMPLATE " + quote(kTemplate)));
    url_ = server.url_of(name_);
}

TestDatabase::~TestDatabase() {
    if (name_.empty()) return;
    try {
        // FORCE ends sessions still connected, which would otherwise make the drop fail.
        cluster().admin("DROP DATABASE " + quote(name_) + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
}

std::unique_ptr<server::storage::Database> TestDatabase::open() const {
    // Strips the scheme, so "sqlite:/tmp/a.db" opens "/tmp/a.db".
    if (name_.empty())
        return std::make_unique<server::storage::SqliteDatabase>(url_.substr(std::string("sqlite:").size()));
    return std::make_unique<server::storage::PostgresDatabase>(url_, true);
}

void postgres_admin(const std::string& sql) { cluster().admin(sql); }

}  // namespace moradune::testing
