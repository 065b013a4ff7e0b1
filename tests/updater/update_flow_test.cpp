// The real program updates an installed copy of itself from a local release host over TLS,
// and refuses what it must: each refusal leaves the install folder as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::wait_in;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Answers an empty string when the file cannot be opened; binary mode keeps program and archive
// bytes exact for comparison.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream is closed before the function returns, so
// another process started next reads the complete file.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs a command to its end and answers its exit status, or -1 when none arrives within 120 s, so
// callers only compare with 0. A PATH given by the caller wins, because emplace does not replace
// an existing entry.
int run(const std::vector<std::string>& argv, std::map<std::string, std::string> env = {}) {
    env.emplace("PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Process process(argv, env, null_fd, -1);
    ::close(null_fd);
    return process.wait(120s).value_or(-1);
}

// Binds to port 0 on loopback, which makes the kernel choose an unused port, and reads the choice
// back with getsockname. The socket is closed before returning so that the release host can bind
// the same number.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Probes with a bare TCP connect and no TLS handshake: success means that something is listening
// on the port, not that its certificate is good.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The documents' side of an update, through the shell's operations.
const char* kCheck = R"(
  try { return {ok: true, update: await window.__MORADUNE_SHELL__.op('updater.check')}; }
  catch (e) { return {ok: false, error: String(e.message || e)}; })";
// Listens before the first operation so that the Started event cannot be missed, and stops in
// finally so that a later run does not feed this list. The rid from the check is what ties the
// install to the offered update. Events come back on success and on a thrown error, which lets a
// test inspect the progress of a refused download.
const char* kUpdate = R"(
  const shell = window.__MORADUNE_SHELL__;
  const events = [];
  const stop = shell.listen('updater-progress', (event) => events.push(event));
  try {
    const update = await shell.op('updater.check');
    if (!update) return {ok: false, error: 'nothing offered'};
    await shell.op('updater.downloadAndInstall', {rid: update.rid});
    return {ok: true, version: update.version, events};
  } catch (e) {
    return {ok: false, error: String(e.message || e), events};
  } finally { stop(); })";

class UpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/moradune-update-XXXXXX";
        root_ = mkdtemp(pattern);
        // mkdtemp creates the folder for its owner alone; the program run as another user must be
        // able to enter it too.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        current_ = root_ / "moradune-current";
        next_ = root_ / "moradune-next";
        // The port comes first because it is part of host_, which goes into both the release
        // tool's arguments and the installed updates.json.
        port_ = free_port();
        host_ = "https://localhost:" + std::to_string(port_);
        make_certificates();
        // Without their debugging sections the programs pack small and download quickly.
        ASSERT_EQ(run({"strip", "-o", current_.string(), MORADUNE_BINARY}), 0);
        ASSERT_EQ(run({"strip", "-o", next_.string(), MORADUNE_NEXT_BINARY}), 0);
        // Two key pairs without passwords, so nothing prompts. Installed copies are given
        // good.pub; releases signed with "other" must therefore be refused.
        ASSERT_EQ(
            run({"minisign", "-G", "-W", "-p", (root_ / "good.pub").string(), "-s", (root_ / "good.key").string()}), 0);
        ASSERT_EQ(
            run({"minisign", "-G", "-W", "-p", (root_ / "other.pub").string(), "-s", (root_ / "other.key").string()}),
            0);
        fs::create_directories(root_ / "www/desktop");
        server_ = Process({"sh", "-c",
                           "cd '" + (root_ / "www").string() +
                               "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" + std::to_string(port_) +
                               " -cert ../host.pem -key ../host.key"},
                          {{"PATH", std::getenv("PATH")}});
        // Waits up to about 5 s (100 tries, 50 ms apart) for the server to listen; without this
        // the first check could meet a refused connection.
        for (int i = 0; i < 100 && !accepts(port_); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(accepts(port_)) << "the release host did not start";
    }

    // Stops the server before deleting the tree it serves. The error_code overload keeps a failed
    // removal from throwing out of the teardown.
    void TearDown() override {
        server_.kill_now();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Creates a throwaway authority and a host certificate signed by it. The order is fixed:
    // signing needs the authority's key as well as the host's request.
    void make_certificates() {
        const std::string dir = root_.string() + "/";
        // The alternative name must match the host in host_, "localhost", or the TLS client would
        // reject the server by name.
        write_file(root_ / "host.ext",
                   "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ASSERT_EQ(
            run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", dir + "ca.key", "-out", dir + "ca.pem", "-days", "2", "-subj", "/CN=Moradune test CA"}),
            0);
        ASSERT_EQ(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", dir + "host.key", "-out", dir + "host.csr", "-subj", "/CN=localhost"}),
                  0);
        ASSERT_EQ(
            run({"openssl", "x509", "-req", "-in", dir + "host.csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key",
                 "-CAcreateserial", "-out", dir + "host.pem", "-days", "2", "-extfile", dir + "host.ext"}),
            0);
        // Only the authority's certificate is opened to other users, since the program may run as
        // one of them and has to load it.
        fs::permissions(root_ / "ca.pem", fs::perms::others_read, fs::perm_options::add);
    }

    // Packs and signs one program as a release with the release tool; answers its feed.
    Json release(const fs::path& program, const std::string& version, const std::string& key) {
        // Version and key both name the folder, so 0.13.2 signed with "good" and 0.13.2 signed
        // with "other" do not mix.
        const fs::path out = root_ / ("out-" + version + "-" + key);
        // Program and version are independent: packing current_ as "0.13.0" yields an older
        // release without a third binary.
        const int status =
            run({RELEASE_TOOL, "--release-host", host_, "--public-key", (root_ / (key + ".pub")).string(), "--program",
                 program.string(), "--version", version, "--out", out.string()},
                {{"MORADUNE_RELEASE_KEY", (root_ / (key + ".key")).string()}});
        EXPECT_EQ(status, 0) << "release tool failed for " << version;
        // Copies the archive to the host but leaves the feed unpublished. The file name carries
        // the version and not the key, so a second release of the same version replaces the first
        // one's archive; use the earlier one before making the next.
        for (const auto& entry : fs::directory_iterator(out / "desktop"))
            if (entry.path().extension() == ".gz")
                fs::copy_file(entry.path(), root_ / "www/desktop" / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
        return Json::parse(read_file(out / "desktop/latest.json"));
    }

    // Takes effect at the next check, as the host reads the file from disk for each request.
    void publish(const Json& feed) { write_file(root_ / "www/desktop/latest.json", feed.dump()); }

    // An installed copy of the program: its folder with the program and its update settings.
    fs::path install(const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(current_, folder / "moradune", fs::copy_options::overwrite_existing);
        // The key is stored as base64 of the whole public-key file, the form the updater settings
        // expect. It decides which signatures this copy accepts.
        write_file(folder / "updates.json",
                   Json{{"releaseHost", host_}, {"publicKey", base64_of(root_ / "good.pub")}}.dump());
        return folder;
    }

    // Wrapping is turned off so that the result fits a JSON string as one line. Every call reuses
    // the same output file, which is read back at once.
    std::string base64_of(const fs::path& file) {
        const fs::path out = root_ / "b64";
        run({"sh", "-c", "base64 -w0 '" + file.string() + "' > '" + out.string() + "'"});
        return read_file(out);
    }

    // Starts the installed copy inside the session. Values in extra override the session's
    // environment, and prefix goes before the program in argv, which lets a command such as
    // runuser start it.
    Process launch(DesktopSession& session, const fs::path& folder, std::map<std::string, std::string> extra = {},
                   const std::vector<std::string>& prefix = {}) {
        auto env = session.env();
        // Points the program at the test authority so that it can verify the local host's
        // certificate.
        env["MORADUNE_TEST_UPDATE_CA"] = (root_ / "ca.pem").string();
        for (const auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> argv = prefix;
        argv.push_back((folder / "moradune").string());
        // Append mode keeps the output of earlier starts, so failure messages can print the whole
        // history.
        const int log = ::open((root_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        Process process(argv, env, -1, log);
        ::close(log);
        return process;
    }

    // Runs the full check, download and install, and expects it to fail with this text in the
    // error. A missing "ok" defaults to true and so counts as a failure of the test.
    static Json expect_refused(DesktopSession& session, const std::string& what, const std::string& message) {
        const Json answer = session.eval("main", kUpdate, 120s);
        EXPECT_FALSE(answer.value("ok", true)) << what << ": " << answer.dump();
        EXPECT_NE(answer.value("error", "").find(message), std::string::npos) << what << ": " << answer.dump();
        return answer;
    }

    // Lists updater work folders beside the install folder, recognised by their name prefix; rfind
    // with position 0 matches only at the start. Callers pass the parent of the install folder and
    // expect an empty list.
    static std::vector<std::string> leftovers(const fs::path& parent) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(parent))
            if (entry.path().filename().string().rfind(".Moradune-update-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }

    fs::path root_;
    fs::path current_ = "/nonexistent";  // the program as built, 0.13.1
    fs::path next_ = "/nonexistent";     // relinked as 0.13.2
    int port_ = 0;
    std::string host_;
    Process server_;
};

TEST_F(UpdateFlow, RefusesWhatIsNotTheSignedNewerReleaseThenUpdatesAndRelaunches) {
    DesktopSession session;
    const fs::path folder = install(root_ / "apps/moradune-app");
    // Read before the program starts, as the reference for proving that the refusals changed
    // nothing.
    const std::string original = read_file(folder / "moradune");
    const Json older = release(current_, "0.13.0", "good");
    // Its archive stays on the host only until 0.13.2 is released again with the good key, so the
    // wrong-key case has to run before that.
    const Json other = release(next_, "0.13.2", "other");

    const std::string opened = register_url_recorder(session);
    Process program = launch(session, folder);
    ASSERT_TRUE(session.wait_for("Moradune", true)) << read_file(root_ / "program.log");
    session.wait_loaded("main");
    EXPECT_EQ(session.eval("main", "return window.__MORADUNE_CONFIG__.releaseBase;"), host_ + "/desktop");
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('updater.fromDiskImage');"), false);

    // Reuses a complete entry under a foreign platform name, so the platform is the only thing
    // wrong with the feed.
    Json no_target = other;
    no_target["platforms"] = {{"darwin-aarch64", other["platforms"]["linux-x86_64"]}};
    publish(no_target);
    Json answer = session.eval("main", kCheck);
    EXPECT_NE(answer.value("error", "").find("no package for linux-x86_64"), std::string::npos) << answer.dump();

    publish(older);  // no downgrade, however well signed
    // Nothing newer is a normal answer, not an error. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(session.eval("main", kCheck), (Json{{"ok", true}, {"update", nullptr}}));

    // Only the version in the feed changes. 0.13.2 passes as newer than the running 0.13.1, so the
    // refusal has to come from the signed text, which does not name the 0.13.2 package.
    Json replayed = older;  // an older signed package offered as the newer version
    replayed["version"] = "0.13.2";
    publish(replayed);
    expect_refused(session, "older package replayed", "does not name Moradune_0.13.2_x86_64.tar.gz");

    publish(other);
    expect_refused(session, "signed by another key", "signature was made with another key");

    // From here on the host serves the real package, made by the release tool from the
    // relinked next version.
    const Json next = release(next_, "0.13.2", "good");
    Json tampered = next;
    std::string bytes = read_file(root_ / "www/desktop/Moradune_0.13.2_x86_64.tar.gz");
    // Flips one bit in the middle and keeps the length, so a size check alone would not notice.
    bytes[bytes.size() / 2] ^= 0x20;
    // Saved under its own name: the genuine archive must stay intact for the real update further
    // down.
    write_file(root_ / "www/desktop/tampered.tar.gz", bytes);
    tampered["platforms"]["linux-x86_64"]["url"] = host_ + "/desktop/tampered.tar.gz";
    publish(tampered);
    // The whole package arrives before it is checked: its progress adds up.
    const Json events =
        expect_refused(session, "tampered archive", "the package is not the one that was signed")["events"];
    // At least Started, one Progress and Finished; fatal because front() and back() below need a
    // non-empty list.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.back()["event"], "Finished");
    uint64_t received = 0;
    for (const Json& event : events)
        if (event["event"] == "Progress") received += event["data"]["chunkLength"].get<uint64_t>();
    EXPECT_EQ(received, bytes.size());
    // The total is optional in the event, but when present it must match the archive's size.
    if (events.front()["data"].contains("contentLength")) {
        EXPECT_EQ(events.front()["data"]["contentLength"], bytes.size());
    }

    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole programs.
    EXPECT_TRUE(read_file(folder / "moradune") == original) << "a refused update changed the install folder";
    EXPECT_TRUE(leftovers(folder.parent_path()).empty());

    // The real one, as a user meets it: once signed in, the planner checks 10 s later,
    // downloads and installs, and the title bar offers the restart.
    publish(next);
    // Publishing comes before signing in, because signing in is what starts the planner's
    // countdown to its check.
    ASSERT_EQ(sign_in_with_new_account(session, opened, "update@example.com"), "") << read_file(root_ / "program.log");
    const std::string button = "document.querySelector('.update-ready-button')";
    // The 60 s must cover the planner's 10 s delay as well as download, verification and install.
    wait_in(session, "main", button, 60s);
    EXPECT_EQ(session.eval("main", "return " + button + ".textContent;"), "更新の準備ができました");
    EXPECT_EQ(session.eval("main", "return " + button + ".title;"),
              "0.13.2の準備ができました。押すと再起動して更新します");
    EXPECT_TRUE(read_file(folder / "moradune") == read_file(next_)) << "the new program is not in place";
    EXPECT_TRUE(leftovers(folder.parent_path()).empty());
    // Installing replaces the file on disk while the old program keeps running, so it still
    // reports 0.13.1.
    EXPECT_EQ(session.eval("main", "return await window.__MORADUNE_SHELL__.op('app.getVersion');"), "0.13.1")
        << "the running program changes only at the next start";

    try {
        session.eval("main", button + ".click(); return true;", 5s);
    } catch (const std::exception&) {
        // the program may be gone before it answers
    }
    Json version;
    // A null version differs from "0.13.2", so at least one query runs. Queries may fail while the
    // program is being replaced; those are retried after 500 ms.
    for (int i = 0; i < 60 && version != "0.13.2"; ++i) {
        try {
            version = session.eval("main", "return await window.__MORADUNE_SHELL__.op('app.getVersion');", 5s);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(500ms);
        }
    }
    EXPECT_EQ(version, "0.13.2") << read_file(root_ / "program.log");
    // This handle still refers to the process started by launch(), so it is running only if the
    // relaunch kept the same process id.
    EXPECT_TRUE(program.running()) << "the relaunched program ended instead of taking over";
    // The same process (replaced in place) owns the application's name again.
    const fs::path owner = root_ / "owner";
    // run() answers just an exit status, so the reply goes through a file. The session's
    // environment is needed to reach its message bus.
    run({"sh", "-c",
         "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
         "org.freedesktop.DBus.GetConnectionUnixProcessID com.moradune.app > '" +
             owner.string() + "'"},
        session.env());
    EXPECT_NE(read_file(owner).find(std::to_string(program.pid())), std::string::npos) << read_file(owner);

    // Still signed in, the new program shows its own version in the settings.
    wait_in(session, "main", "document.querySelector('[data-testid=main-frame]')");
    session.eval("main", "document.querySelector('button[aria-label=\"設定\"]').click();");
    // Optional chaining yields undefined until the section exists, so the wait goes on instead of
    // throwing.
    wait_in(session, "main",
            "document.querySelector('[data-testid=update-section]')?.textContent.startsWith('0.13.2最新')");
}

TEST_F(UpdateFlow, AFolderTheUserCannotWriteIsNotTouched) {
    // Both chown to another user and runuser need root.
    if (getuid() != 0) GTEST_SKIP() << "running the program as another user needs root (CI runs as root)";
    DesktopSession session;
    const Json next = release(next_, "0.13.2", "good");
    publish(next);
    // Installed system-wide by root; the program runs as an ordinary user.
    const fs::path folder = install(root_ / "system/moradune-app");
    const fs::path user = root_ / "user";
    for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(user / sub);
    run({"chown", "-R", "nobody:nogroup", user.string()});
    // A runtime directory is expected to belong to its user and be closed to everyone else.
    fs::permissions(user / "runtime", fs::perms::owner_all);
    // The test reaches the program's control socket through its usual place.
    const fs::path socket = user / "control.sock";
    fs::remove(session.control_socket());
    // The link may point at a socket that does not exist yet; the program creates it at the path
    // given in MORADUNE_TEST_CONTROL, and the session follows the link.
    fs::create_symlink(socket, session.control_socket());

    // HOME and the XDG folders move to places "nobody" owns, as the session's own may not be
    // writable for that user. The -p flag makes runuser keep this environment.
    Process program = launch(session, folder,
                             {{"HOME", user.string()},
                              {"XDG_CONFIG_HOME", (user / "config").string()},
                              {"XDG_DATA_HOME", (user / "data").string()},
                              {"XDG_CACHE_HOME", (user / "cache").string()},
                              {"XDG_RUNTIME_DIR", (user / "runtime").string()},
                              {"MORADUNE_TEST_CONTROL", socket.string()}},
                             {"runuser", "-p", "-u", "nobody", "--"});
    ASSERT_TRUE(session.wait_for("Moradune", true)) << read_file(root_ / "program.log");
    session.wait_loaded("main");
    // The release is genuine and newer, so the refusal can only come from the folder's
    // permissions.
    expect_refused(session, "unwritable install folder", "permission denied");
    EXPECT_TRUE(read_file(folder / "moradune") == read_file(current_));
    EXPECT_TRUE(leftovers(folder.parent_path()).empty());
}

}  // namespace
