/*
 * Plays the user and the browser for the program's sign-in, and looks into its database
 * afterwards. The recorder script writes each address the program opens to a file;
 * sign_in_with_new_account clicks the button in the program, picks the address up from that file
 * and walks the connect pages with curl through browse. The cookie jar in the session's home and
 * the hidden fields of the page last received carry the state from one request to the next.
 * Failures reach the caller as a text, except those of scripts, which eval throws.
 */
#include "connect_sign_in.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace moradune::testing {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A file that does not exist yet reads as empty text, and a line without its newline counts as
// still being written, so half an address is not returned. After 20 s the answer is empty.
std::string wait_for_first_line(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = read_text(path);
        if (const auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// Matches the markup literally: the attributes must stand in the order type, name, value. The
// value comes back as written in the HTML, and a field that is absent gives an empty text.
std::string hidden_field(const std::string& html, const std::string& name) {
    std::smatch match;
    const std::regex field("<input type=\"hidden\" name=\"" + name + "\" value=\"([^\"]*)\">");
    return std::regex_search(html, match, field) ? match[1].str() : std::string();
}

std::string origin_of(const std::string& url) {
    const auto host = url.find("://");
    return url.substr(0, url.find('/', host == std::string::npos ? 0 : host + 3));
}

// Opens the database afresh on each call. A file, table or row that is not there yet ends as
// nullopt, which wait_for_task takes as a reason to try again.
std::optional<StoredTask> find_task(const DesktopSession& session, const std::string& title) {
    const std::string path = session.env().at("XDG_DATA_HOME") + "/com.moradune.app/moradune.db";
    sqlite3* db = nullptr;
    std::optional<StoredTask> found;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The program may be writing at this moment; SQLite then retries for up to 2 s before it
        // reports the database as busy.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(
                db,
                "SELECT t.title, t.scheduled_start, c.name FROM tasks t "
                "LEFT JOIN categories c ON c.id = t.category_id WHERE t.title = ? AND t.deleted_at IS NULL",
                -1, &query, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(query, 1, title.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(query) == SQLITE_ROW) {
                const auto text = [&](int column) {
                    const auto* value = sqlite3_column_text(query, column);
                    // The LEFT JOIN gives a NULL name for a task without a category, and
                    // std::string must not be built from a null pointer.
                    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
                };
                found = StoredTask{text(0), sqlite3_column_int64(query, 1), text(2)};
            }
        }
        // Comes before the close, which would fail with SQLITE_BUSY while a statement is open. A
        // null statement, left by a failed prepare, is accepted.
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return found;
}

}  // namespace

std::optional<StoredTask> wait_for_task(const DesktopSession& session, const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto task = find_task(session, title)) return task;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

std::string register_url_recorder(const DesktopSession& session) {
    const std::string record = session.home() + "/opened-urls";
    const std::string script = session.home() + "/record-url";
    // The browser's environment beside, for what the program must not pass on to it.
    write_text(script, "#!/bin/sh\nenv > '" + record + ".environment'\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
    // The desktop entry's Exec runs the script directly, so it needs the execute bit, which a file
    // made by ofstream lacks.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto& env = session.env();
    write_text(env.at("XDG_DATA_HOME") + "/applications/moradune-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    write_text(env.at("XDG_CONFIG_HOME") + "/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=moradune-test-browser.desktop\n"
               "x-scheme-handler/https=moradune-test-browser.desktop\n");
    return record;
}

Page browse(const DesktopSession& session, std::vector<std::string> args) {
    const std::string jar = session.home() + "/cookies.txt";
    const std::string out = session.home() + "/page.html";
    // With -b and -c on the same jar, cookies set by one answer go out with the next request. The
    // body goes to a file, so standard output carries the status code alone.
    std::vector<std::string> argv{"curl", "-sS", "-L", "-b", jar, "-c", jar, "-o", out, "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string status_file = session.home() + "/status.txt";
    const int status_fd = ::open(status_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Process curl(argv, session.env(), status_fd);
    ::close(status_fd);
    // A curl that fails, or is still running after 20 s, gives a Page with status 0, which no
    // caller takes for 200.
    if (curl.wait(20s) != 0) return {};
    return {std::atoi(read_text(status_file).c_str()), read_text(out)};
}

void wait_in(DesktopSession& session, const std::string& view, const std::string& condition,
             std::chrono::milliseconds timeout) {
    // The loop runs inside the page. The inner parentheses make the negation cover the whole
    // condition, not just its first term. If it does not hold in time, eval gets no answer and
    // throws.
    session.eval(view, "while (!(" + condition + ")) await new Promise(r => setTimeout(r, 20));", timeout);
}

std::string sign_in_with_new_account(DesktopSession& session, const std::string& opened_urls,
                                     const std::string& email) {
    const std::string button = "document.querySelector('[data-testid=sign-in-card] button.sign-in__button--primary')";
    wait_in(session, "main", button + " && !" + button + ".disabled");
    session.eval("main", button + ".click();");
    const std::string connect_url = wait_for_first_line(opened_urls);
    if (connect_url.find("/connect-desktop?challenge=") == std::string::npos) return "no connect page opened";

    // The browser's side: the connect page, then a new e-mail account through its form.
    const Page page = browse(session, {connect_url});
    if (page.status != 200) return "connect page: " + page.body;
    const std::string csrf = hidden_field(page.body, "csrf");
    if (csrf.empty()) return "connect page without a form: " + page.body;
    const Page done =
        browse(session, {"--data-urlencode", "challenge=" + hidden_field(page.body, "challenge"), "--data-urlencode",
                         "provider=" + hidden_field(page.body, "provider"), "--data-urlencode", "csrf=" + csrf,
                         "--data-urlencode", "email=" + email, "--data-urlencode", "password=correct horse battery",
                         "--data-urlencode", "mode=sign-up", origin_of(connect_url) + "/connect-desktop/password"});
    // The field for the code appears only on the page that follows a successful sign-up, so its
    // absence counts as failure even with status 200.
    if (done.status != 200 || done.body.find("name=\"code\"") == std::string::npos) return "sign-up: " + done.body;

    // Then the code that the program's sign-in screen shows, typed into the page.
    const std::string shown = "document.querySelector('[data-testid=sign-in-code]')";
    // Waits for the full shape, such as AB12-CD34, so an element that is still empty is not read
    // as the code.
    wait_in(session, "main", shown + " && /^[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(" + shown + ".textContent)");
    const auto code = session.eval("main", "return " + shown + ".textContent;");
    if (!code.is_string()) return "no code on the sign-in screen";
    const Page confirmed =
        browse(session, {"--data-urlencode", "challenge=" + hidden_field(done.body, "challenge"), "--data-urlencode",
                         "provider=" + hidden_field(done.body, "provider"), "--data-urlencode",
                         "csrf=" + hidden_field(done.body, "csrf"), "--data-urlencode",
                         "code=" + code.get<std::string>(), origin_of(connect_url) + "/connect-desktop/confirm"});
    if (confirmed.status != 200 || confirmed.body.find("ログインしました") == std::string::npos) {
        return "confirmation: " + confirmed.body;
    }

    // The program turns signed-in by itself.
    wait_in(session, "main", "document.querySelector('[data-testid=main-frame]')");
    return {};
}

}  // namespace moradune::testing
