// The whole path through the real program: sign-in through the connect page in a "browser"
// (the session's URL handler records the address, curl plays the browser), then a selection
// captured with the shortcut and saved as a task the backend parses and stores.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"
#include "x_clients.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::SelectionOwner;
using moradune::testing::wait_in;

namespace {

int64_t tomorrow_at_local(int hour) {
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday += 1;
    day.tm_hour = hour;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&day)) * 1000;
}

struct StoredTask {
    std::string title;
    int64_t scheduled_start = 0;
    std::string category;
};

// The program's own database, read-only, while the program runs.
std::optional<StoredTask> find_task(const DesktopSession& session, const std::string& title) {
    const std::string path = session.env().at("XDG_DATA_HOME") + "/com.moradune.app/moradune.db";
    sqlite3* db = nullptr;
    std::optional<StoredTask> found;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT t.title, t.scheduled_start, c.name FROM tasks t "
                               "LEFT JOIN categories c ON c.id = t.category_id WHERE t.title = ? AND t.deleted_at IS NULL",
                               -1, &query, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(query, 1, title.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(query) == SQLITE_ROW) {
                const auto text = [&](int column) {
                    const auto* value = sqlite3_column_text(query, column);
                    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
                };
                found = StoredTask{text(0), sqlite3_column_int64(query, 1), text(2)};
            }
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return found;
}

std::optional<StoredTask> wait_for_task(const DesktopSession& session, const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto task = find_task(session, title)) return task;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

}  // namespace

TEST(ConnectAndCapture, SignsInThroughTheConnectPageAndSavesACapturedSelection) {
    DesktopSession session;
    const std::string opened = register_url_recorder(session);
    Process program = session.launch();
    ASSERT_TRUE(session.wait_for("Moradune", true));
    session.wait_loaded("main");
    session.wait_loaded("quick");

    ASSERT_EQ(moradune::testing::sign_in_with_new_account(session, opened, "capture@example.com"), "")
        << session.program_log();

    // Text selected in another application, captured with the shortcut.
    const std::string selected = "Write the quarterly report";
    SelectionOwner editor(session.env().at("DISPLAY"), selected);
    moradune::testing::press_keys(session.display(), {"Control_L", "Alt_L"}, "space");
    ASSERT_TRUE(session.wait_for("Moradune quick", true)) << session.program_log();
    const std::string input = "document.querySelector('[data-autofocus]')";
    wait_in(session, "quick", input + " && " + input + ".value === " + nlohmann::json(selected).dump() +
                                  " && document.activeElement === " + input + " && document.hasFocus()");

    // Typed the React way: the native setter, then the input event React listens for.
    session.eval("quick", "const field = " + input + ";"
                          "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                          "set.call(field, field.value + ' 明日 15時 #仕事');"
                          "field.dispatchEvent(new Event('input', {bubbles: true}));");
    wait_in(session, "quick", input + ".value.endsWith('#仕事')");
    // The tag offers "create 仕事" under the cursor: the first Enter takes that offer.
    const std::string offer = "document.querySelector('[data-testid=category-suggestions]')";
    if (session.eval("quick", "return !!" + offer + ";") == true) {
        moradune::testing::press_keys(session.display(), {}, "Return");
        wait_in(session, "quick", "!" + offer);
    }
    moradune::testing::press_keys(session.display(), {}, "Return");

    const auto task = wait_for_task(session, selected);
    ASSERT_TRUE(task) << session.program_log();
    EXPECT_EQ(task->scheduled_start, tomorrow_at_local(15));
    EXPECT_EQ(task->category, "仕事");
    EXPECT_TRUE(session.wait_for("Moradune quick", false)) << session.program_log();
}
