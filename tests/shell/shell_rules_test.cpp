/*
 * Feeds two parsers literal input and compares what comes back. parse_shell_options takes an
 * argument list and an environment map and answers either options or an error text;
 * parse_decoration_layout takes a button layout string and answers a side and a count. The
 * environment is handed over as a map, so the tests set none of the process's own variables and do
 * not depend on each other's order.
 */
#include <gtest/gtest.h>

#include "app/options.hpp"
#include "windows/decoration_layout.hpp"

using namespace moradune::shell;

TEST(ShellOptions, BackendAddressRules) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string backend;  // expected; "!" means refused
    };
    const std::vector<Case> cases = {
        {{}, {}, ""},
        {{"--backend", "https://planner.example.org/"}, {}, "https://planner.example.org"},
        {{"--backend=http://127.0.0.1:9000"}, {}, "http://127.0.0.1:9000"},
        {{"--backend", "http://localhost:47100"}, {}, "http://localhost:47100"},
        {{}, {{"MORADUNE_BACKEND", "https://env.example.org"}}, "https://env.example.org"},
        {{"--backend", "https://arg.example.org"},
         {{"MORADUNE_BACKEND", "https://env.example.org"}},
         "https://arg.example.org"},
        {{"--backend", "http://planner.example.org"}, {}, "!"},
        {{"--backend", "http://127.0.0.1.evil.example:80"}, {}, "!"},
        {{"--backend", "http://user@127.0.0.1"}, {}, "!"},
        {{"--backend", "ftp://127.0.0.1"}, {}, "!"},
        {{"--backend", "planner"}, {}, "!"},
        {{"--backend"}, {}, "!"},
        {{"--bogus"}, {}, "!"},
    };
    for (const auto& c : cases) {
        const auto result = parse_shell_options(c.args, c.env);
        // back() on an empty vector is undefined, hence the guard for the cases without arguments.
        const std::string where = c.args.empty() ? "(no args)" : c.args.back();
        if (c.backend == "!") {
            EXPECT_FALSE(result.options) << where;
            EXPECT_FALSE(result.error.empty()) << where;
        } else {
            // ASSERT rather than EXPECT, since the next line dereferences the options.
            ASSERT_TRUE(result.options) << where << ": " << result.error;
            EXPECT_EQ(result.options->backend_url, c.backend) << where;
        }
    }
}

TEST(ShellOptions, StartModes) {
    const auto plain = parse_shell_options({}, {});
    ASSERT_TRUE(plain.options);
    EXPECT_FALSE(plain.options->hidden);
    EXPECT_FALSE(plain.options->new_task);
    const auto both = parse_shell_options({"--hidden", "--new-task", "--backend", "https://a.example.org"}, {});
    ASSERT_TRUE(both.options) << both.error;
    EXPECT_TRUE(both.options->hidden);
    EXPECT_TRUE(both.options->new_task);
    EXPECT_EQ(both.options->backend_url, "https://a.example.org");
    // A switch takes no value, unlike --backend, which accepts both the "=" form and a separate
    // argument.
    EXPECT_FALSE(parse_shell_options({"--hidden=yes"}, {}).options);
    EXPECT_FALSE(plain.options->quick_entry);
    EXPECT_TRUE(parse_shell_options({"--quick-entry"}, {}).options->quick_entry);
}

TEST(ShellOptions, ActivationTokenOfTheLaunch) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string token;
    };
    // DESKTOP_STARTUP_ID wins when both are set, but an empty one counts as unset: with "" there
    // and "wl-id" in XDG_ACTIVATION_TOKEN the token is "wl-id".
    for (const Case& c : std::vector<Case>{
             {{}, ""},
             {{{"DESKTOP_STARTUP_ID", "gnome-shell-1_TIME99"}}, "gnome-shell-1_TIME99"},
             {{{"XDG_ACTIVATION_TOKEN", "kwin-7"}}, "kwin-7"},
             {{{"DESKTOP_STARTUP_ID", "x11-id_TIME5"}, {"XDG_ACTIVATION_TOKEN", "wl-id"}}, "x11-id_TIME5"},
             {{{"DESKTOP_STARTUP_ID", ""}, {"XDG_ACTIVATION_TOKEN", "wl-id"}}, "wl-id"},
         }) {
        const auto result = parse_shell_options({"--quick-entry"}, c.env);
        ASSERT_TRUE(result.options);
        EXPECT_EQ(result.options->activation_token, c.token);
    }
}

TEST(DecorationLayout, SideAndCount) {
    struct Case {
        const char* layout;
        const char* side;
        int count;
    };
    // The colon parts left from right, and a string without one is all left. Only minimize,
    // maximize and close count, so "icon,menu:" gives none. The sides are not added up:
    // "minimize:close" is right with 1, not 2.
    for (const Case& c : std::vector<Case>{
             {"menu:minimize,maximize,close", "right", 3},
             {"close,minimize,maximize:", "left", 3},
             {"close:menu", "left", 1},
             {"appmenu:close", "right", 1},
             {"icon,menu:", "none", 0},
             {"", "none", 0},
             {"minimize:close", "right", 1},
             {"minimize,maximize", "left", 2},
         }) {
        const WindowButtons buttons = parse_decoration_layout(c.layout);
        EXPECT_EQ(buttons.side, c.side) << c.layout;
        EXPECT_EQ(buttons.count, c.count) << c.layout;
    }
}
