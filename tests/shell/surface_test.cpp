// The command surface, the HTTP client's scope and the path rules.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>

#include "bridge/bridge.hpp"
#include "commands/commands.hpp"
#include "fake_platform.hpp"
#include "operations/http_client.hpp"
#include "operations/path_rules.hpp"
#include "operations/url_scope.hpp"

using namespace moradune::shell;
using namespace moradune::testing;
namespace p = moradune::shell::platform;

namespace {

std::string make_temp_dir() {
    char pattern[] = "/tmp/moradune-surface-XXXXXX";
    return mkdtemp(pattern);
}

struct SurfaceRig {
    SurfaceRig() {
        windows.windows["quick"] = {true, true, false, {0, 0, 100, 100}};
        register_commands(bridge, {shortcuts, tap, app, keys, quick, entry, {}});
    }
    ~SurfaceRig() { std::filesystem::remove_all(dir); }

    Answer call(const std::string& command, const Json& args = Json::object(), const std::string& from = "main") {
        Answer answer = Answer::fail("no answer");
        bridge.dispatch(ShellView{from}, {{"kind", "command"}, {"name", command}, {"args", args}},
                        [&answer](Answer a) { answer = std::move(a); });
        return answer;
    }

    std::string dir = make_temp_dir();
    FakeKeyObserver keys{false};
    FakeMainQueue main;
    FakeShortcutService service;
    FakeWindows windows;
    hotkey::HotkeyTap tap{keys};
    quick::QuickPanel quick{windows, main, [] { return std::optional<std::string>(); },
                            [](std::string_view, const std::optional<std::string>&, std::string_view) {}};
    quick::QuickEntry entry{quick, windows, [] {}};
    hotkey::App app{main, [](std::string_view, const std::optional<std::string>&) {}, [this] { quick.toggle_quick(); }};
    hotkey::ShortcutManager shortcuts{service, keys, tap, app, dir};
    Bridge bridge;
};

}  // namespace

TEST(Commands, ArgumentsAreCheckedBeforeAnyEffect) {
    SurfaceRig rig;
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"set_global_shortcut", Json::object(), "missing required argument accelerator"},
        {"set_global_shortcut", {{"accelerator", 5}}, "invalid argument accelerator: expected string"},
        {"set_global_shortcut", {{"accelerator", nullptr}}, "invalid argument accelerator: expected string"},
        {"set_auth_state", Json::object(), "missing required argument authenticated"},
        {"set_auth_state", {{"authenticated", "true"}}, "invalid argument authenticated: expected boolean"},
        {"set_auth_state", {{"authenticated", 1}}, "invalid argument authenticated: expected boolean"},
        {"open_everything", Json::object(), "unknown command: open_everything"},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.call(c.command, c.args).error, c.error) << c.command << " " << c.args;
    EXPECT_FALSE(rig.quick.authenticated());
    EXPECT_FALSE(std::filesystem::exists(rig.dir + "/shortcut.txt"));
    EXPECT_TRUE(rig.windows.windows["quick"].visible);

    Answer malformed = Answer::ok(nullptr);
    rig.bridge.dispatch(ShellView{"main"}, Json::array(), [&](Answer a) { malformed = a; });
    EXPECT_EQ(malformed.error, "malformed message");
}

TEST(Commands, AnswersAndEffects) {
    SurfaceRig rig;
    EXPECT_EQ(rig.call("get_global_shortcut").value, "Ctrl+Alt+Space");
    rig.service.hints = {"XFCE", "Xfwm4", {}};
    const Json status = rig.call("global_shortcut_status").value;
    EXPECT_EQ(status.at("shortcut"), "Ctrl+Alt+Space");
    EXPECT_EQ(status.at("taken"), nullptr);
    ASSERT_FALSE(status.at("reserved").empty());
    for (const Json& row : status.at("reserved")) EXPECT_EQ(row.at("desktop"), "Xfce") << row;
    EXPECT_EQ(rig.call("set_global_shortcut", {{"accelerator", "Alt+F2"}}).error,
              "Alt+F2 は xfce4-settings（Xfce）が使っています");
    EXPECT_EQ(rig.call("hotkey_capture_available").value, true);  // untrusted, still true
    EXPECT_EQ(rig.call("accessibility_trusted").value, false);
    EXPECT_EQ(rig.call("begin_shortcut_record").error, "accessibility");
    EXPECT_EQ(rig.call("set_global_shortcut", {{"accelerator", "Cmd+Shift+"}}).error, "invalid shortcut: Cmd+Shift+");
    EXPECT_FALSE(std::filesystem::exists(rig.dir + "/shortcut.txt"));
    EXPECT_EQ(rig.call("set_global_shortcut", {{"accelerator", "Ctrl+Space"}}).value, nullptr);
    EXPECT_EQ(rig.call("get_global_shortcut").value, "Ctrl+Space");
    EXPECT_EQ(rig.service.registered, (p::KeyCombo{49, p::kControl}));

    // Signed out while the panel is open: it closes, and the shortcut does nothing.
    EXPECT_EQ(rig.call("set_auth_state", {{"authenticated", true}}).value, nullptr);
    EXPECT_TRUE(rig.quick.authenticated());
    EXPECT_EQ(rig.call("set_auth_state", {{"authenticated", false}}).value, nullptr);
    EXPECT_FALSE(rig.windows.windows["quick"].visible);
    rig.service.handler();
    EXPECT_EQ(rig.main.run_pending(), 0);
    EXPECT_FALSE(rig.windows.windows["quick"].visible);

    rig.windows.windows["quick"].visible = true;
    EXPECT_EQ(rig.call("dismiss_quick", Json::object(), "quick").value, nullptr);
    EXPECT_FALSE(rig.windows.windows["quick"].visible);
}

TEST(UrlScope, SixPrefixes) {
    const http::UrlScope scope(http::document_http_scope("http://127.0.0.1:47100", "http://127.0.0.1:47100", ""));
    struct Case {
        const char* url;
        std::optional<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:47100/api/auth/get-session", "http://127.0.0.1:47100/api/auth/get-session"},
        {"http://127.0.0.1:47100/a/../b?x=1#frag", "http://127.0.0.1:47100/b?x=1"},
        {"HTTP://127.0.0.1:47100/", "http://127.0.0.1:47100/"},
        {"http://127.0.0.1:47101/", std::nullopt},
        {"https://127.0.0.1:47100/", std::nullopt},
        {"http://user@127.0.0.1:47100/", std::nullopt},
        {"http://127.0.0.1:47100@evil.example/", std::nullopt},
        {"https://accounts.google.com/o/oauth2/token", "https://accounts.google.com/o/oauth2/token"},
        {"https://accounts.google.com:443/x", "https://accounts.google.com/x"},
        {"https://ACCOUNTS.google.com/x", "https://ACCOUNTS.google.com/x"},
        {"https://accounts.google.com.evil.example/", std::nullopt},
        {"http://accounts.google.com/", std::nullopt},
        {"https://calendar.google.com/calendar/r", "https://calendar.google.com/calendar/r"},
        {"https://www.google.com/calendar/render", "https://www.google.com/calendar/render"},
        {"https://www.google.com/calendar", "https://www.google.com/calendar"},
        {"https://www.google.com/calendarx", std::nullopt},
        {"https://www.google.com/search?q=x", std::nullopt},
        {"https://www.google.com/calendar/../search", std::nullopt},
        {"https://www.google.com/calendar/%2e%2e/search", std::nullopt},
        {"https://www.google.com/calendar/..%2fsearch", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(scope.admit(c.url), c.sent) << c.url;

    const http::UrlScope with_release(
        http::document_http_scope("https://a.example", "https://b.example", "https://rel.example"));
    EXPECT_TRUE(with_release.admit("https://rel.example/desktop/latest.json"));
    EXPECT_TRUE(with_release.admit("https://b.example/x"));
    EXPECT_FALSE(scope.admit("https://rel.example/desktop/latest.json"));

    for (const char* ok :
         {"mailto:a@example.org", "tel:+81312345678", "https://example.org/x", "http://localhost:5173/"})
        EXPECT_TRUE(http::opener_allows(ok)) << ok;
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "x-apple.systempreferences:a", "http:///x"})
        EXPECT_FALSE(http::opener_allows(refused)) << refused;
}

TEST(PathRules, LikePosixPaths) {
    EXPECT_EQ(paths::normalize("/a//b/./c/../d/"), "/a/b/d/");
    EXPECT_EQ(paths::normalize("../a/.."), "..");
    EXPECT_EQ(paths::normalize("/../x"), "/x");
    EXPECT_EQ(paths::normalize(""), ".");
    EXPECT_EQ(paths::join({"/a", "b/", "../c", ""}), "/a/c");
    EXPECT_EQ(paths::join({}), ".");
    EXPECT_EQ(paths::resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
    EXPECT_EQ(paths::resolve({"a"}, "/cwd"), "/cwd/a");
    EXPECT_EQ(paths::basename("/a/b.txt"), "b.txt");
    EXPECT_EQ(paths::basename("/a/b.txt", ".txt"), "b");
    EXPECT_EQ(paths::basename("/a/b/"), "b");
    EXPECT_EQ(paths::basename("/"), "");
    EXPECT_EQ(paths::dirname("/a/b/"), "/a");
    EXPECT_EQ(paths::dirname("a"), ".");
    EXPECT_EQ(paths::dirname("/a"), "/");
    EXPECT_EQ(paths::extname("x/archive.tar.gz"), ".gz");
    EXPECT_EQ(paths::extname(".profile"), "");
    EXPECT_TRUE(paths::is_absolute("/x"));
    EXPECT_FALSE(paths::is_absolute("x"));
}

namespace {

// A local server that answers with two cookies and echoes what it was sent.
struct EchoServer {
    EchoServer() {
        server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
                SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
                SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
                if (std::string(path) == "/redirect") {
                    soup_server_message_set_redirect(message, 302, "https://evil.example/");
                    return;
                }
                soup_message_headers_append(out, "Set-Cookie", "a=1; Path=/");
                soup_message_headers_append(out, "Set-Cookie", "b=2; Path=/; HttpOnly");
                const char* cookie = soup_message_headers_get_one(in, "Cookie");
                SoupMessageBody* body = soup_server_message_get_request_body(message);
                const std::string echo = std::string(soup_server_message_get_method(message)) +
                                         " cookie=" + (cookie ? cookie : "none") +
                                         " body=" + std::string(body->data ? body->data : "", body->length);
                soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, echo.data(), echo.size());
                soup_server_message_set_status(message, 201, nullptr);
            },
            nullptr, nullptr);
        soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        base = text;
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        while (!base.empty() && base.back() == '/') base.pop_back();
    }
    ~EchoServer() { g_object_unref(server); }
    SoupServer* server;
    std::string base;
};

Answer wait_for(const std::function<void(Reply)>& call) {
    std::optional<Answer> answer;
    call([&answer](Answer a) { answer = std::move(a); });
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    return answer.value_or(Answer::fail("timed out"));
}

std::string decode(const std::string& base64) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &length);
    std::string text(reinterpret_cast<char*>(bytes), length);
    g_free(bytes);
    return text;
}

}  // namespace

TEST(HttpClient, PassesCookiesThroughAndKeepsNone) {
    EchoServer server;
    http::HttpClient client(http::UrlScope({server.base + "/"}));
    const Json request = {
        {"url", server.base + "/api/auth/sign-in"},
        {"method", "POST"},
        {"headers", Json::array({Json::array({"Cookie", "session=abc"}), Json::array({"Content-Type", "text/plain"})})},
        {"bodyBase64", "aGVsbG8="}};
    const Answer sent = wait_for([&](Reply r) { client.send(request, std::move(r)); });
    ASSERT_FALSE(sent.error) << *sent.error;
    EXPECT_EQ(sent.value["status"], 201);
    int cookies = 0;
    for (const Json& header : sent.value["headers"])
        cookies += g_ascii_strcasecmp(header[0].get<std::string>().c_str(), "Set-Cookie") == 0;
    EXPECT_EQ(cookies, 2);
    const Answer body = wait_for([&](Reply r) { client.read_body({{"id", sent.value["id"]}}, std::move(r)); });
    ASSERT_FALSE(body.error) << *body.error;
    EXPECT_EQ(decode(body.value["bodyBase64"]), "POST cookie=session=abc body=hello");
    EXPECT_EQ(client.open_requests(), 0u);

    // The cookies it was sent are not kept: the next request carries none.
    const Answer second = wait_for([&](Reply r) { client.send({{"url", server.base + "/again"}}, std::move(r)); });
    const Answer second_body = wait_for([&](Reply r) { client.read_body({{"id", second.value["id"]}}, std::move(r)); });
    EXPECT_EQ(decode(second_body.value["bodyBase64"]), "GET cookie=none body=");

    // A redirect is handed back, never followed out of the scope.
    const Answer redirect = wait_for([&](Reply r) { client.send({{"url", server.base + "/redirect"}}, std::move(r)); });
    EXPECT_EQ(redirect.value["status"], 302);
    wait_for([&](Reply r) { client.cancel({{"id", redirect.value["id"]}}, std::move(r)); });
    EXPECT_EQ(client.open_requests(), 0u);
}

TEST(HttpClient, RefusesOutsideItsScopeAndBadArguments) {
    EchoServer server;
    http::HttpClient client(http::UrlScope({server.base + "/"}));
    struct Case {
        Json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{{"url", "https://evil.example/"}}, "url not allowed: https://evil.example/"},
        {Json::object(), "missing required argument url"},
        {{{"url", server.base + "/"}, {"method", "GE T"}}, "invalid argument method: GE T"},
        {{{"url", server.base + "/"}, {"headers", {{"X-A", "1\r\nX-Injected: 1"}}}}, "invalid header: X-A"},
        {{{"url", server.base + "/"}, {"headers", "Cookie: a"}}, "invalid argument headers: expected object or array"},
    };
    for (const Case& c : cases) {
        Answer answer = Answer::ok(nullptr);
        try {
            client.send(c.args, [&answer](Answer a) { answer = a; });
        } catch (const CommandError& error) {
            answer = Answer::fail(error.what());
        }
        EXPECT_EQ(answer.error, c.error) << c.args;
    }
    EXPECT_EQ(client.open_requests(), 0u);
    // Cancelling a request on its way rejects its call.
    Answer pending = Answer::ok(nullptr);
    bool answered = false;
    client.send({{"url", server.base + "/slow"}}, [&](Answer a) {
        pending = a;
        answered = true;
    });
    wait_for([&](Reply r) { client.cancel({{"id", 1}}, std::move(r)); });
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(pending.error);
}
