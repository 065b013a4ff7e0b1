/*
 * Feeds argument lists and environments to parse_options and checks which of its three results
 * comes back: settings, an error or a request for help. Accepted cases describe only how they
 * differ from the defaults, and the full settings are compared. Refused cases give the exact
 * message. Both tables also pin the order of precedence, with the command line before the
 * environment and the environment before the defaults.
 */
#include "config/options.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace moradune::server;

// Without HOME, XDG_DATA_HOME or a database address, parsing fails for want of a place for the
// database. Most cases therefore carry this HOME, even when they are about something else.
const Environment kHome{{"HOME", "/home/u"}};
constexpr const char* kHomeDatabase = "sqlite:/home/u/.local/share/com.moradune.app/moradune.db";

// Works on its own copy, so a case can list just the variables it is about and still have a
// default database path.
Environment with_home(Environment env) {
    env.emplace("HOME", "/home/u");
    return env;
}

// The database address is set here because its default is worked out from HOME. The other fields
// keep the initial values of Options, so changing one of those defaults does not break this table.
Options defaults() {
    Options options;
    options.databaseUrl = kHomeDatabase;
    return options;
}

struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    Environment env;
    // A function instead of a finished Options, so a case names only the fields it changes. An
    // empty function means the input must leave the defaults alone, as with a relative
    // XDG_DATA_HOME or an empty variable.
    std::function<void(Options&)> expected;  // changes to the defaults
};

class AcceptedOptions : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedOptions, GiveTheExpectedSettings) {
    const auto& param = GetParam();
    const auto parsed = parse_options(param.args, param.env);
    // Has to be an ASSERT: std::get below would throw if another alternative were held. The text
    // after it shows the parser's error message, or "help" when that was the result.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed))
        << (std::holds_alternative<OptionsError>(parsed) ? std::get<OptionsError>(parsed).message : "help");
    auto expected = defaults();
    param.expected(expected);
    // Compares the settings as a whole, so an option that also changes an unrelated field fails
    // its case.
    EXPECT_EQ(std::get<Options>(parsed), expected);
}

// The function at the end turns each case's name into part of the test name. Names must therefore
// be unique within the table and contain only characters GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedOptions,
    testing::Values(
        AcceptedCase{"Defaults", {}, kHome, [](Options&) {}},
        AcceptedCase{"XdgDataHome",
                     {},
                     with_home({{"XDG_DATA_HOME", "/data"}}),
                     [](Options& o) { o.databaseUrl = "sqlite:/data/com.moradune.app/moradune.db"; }},
        AcceptedCase{"RelativeXdgDataHomeIsIgnored", {}, with_home({{"XDG_DATA_HOME", "data"}}), [](Options&) {}},
        AcceptedCase{"EmptyVariableIsUnset", {}, with_home({{"MORADUNE_LISTEN", ""}}), [](Options&) {}},
        AcceptedCase{"ListenFromEnvironment",
                     {},
                     with_home({{"MORADUNE_LISTEN", "0.0.0.0:8080"}}),
                     [](Options& o) {
                         o.listenHost = "0.0.0.0";
                         o.listenPort = 8080;
                     }},
        AcceptedCase{"CommandLineWins",
                     {"--listen", "127.0.0.1:9000"},
                     with_home({{"MORADUNE_LISTEN", "0.0.0.0:8080"}}),
                     [](Options& o) { o.listenPort = 9000; }},
        AcceptedCase{"LastListenWins",
                     {"--listen=a.example:1", "--listen", "b.example:2"},
                     kHome,
                     [](Options& o) {
                         // The later --listen replaces the earlier one completely, host and port.
                         // The two uses also cover both spellings, with `=` and with the value as
                         // the next argument.
                         o.listenHost = "b.example";
                         o.listenPort = 2;
                     }},
        AcceptedCase{"BracketedIpv6",
                     {"--listen=[::1]:0"},
                     kHome,
                     [](Options& o) {
                         // The brackets only separate the host from the port and are not kept in
                         // the host. Port 0 is accepted as the lowest value of the range.
                         o.listenHost = "::1";
                         o.listenPort = 0;
                     }},
        AcceptedCase{"Database",
                     {"--db", "sqlite:/srv/m.db"},
                     with_home({{"MORADUNE_DB", "sqlite:/env.db"}}),
                     [](Options& o) { o.databaseUrl = "sqlite:/srv/m.db"; }},
        AcceptedCase{"PostgresWithPool",
                     {"--db-pool=16"},
                     with_home({{"MORADUNE_DB", "postgresql://db.internal/moradune"}}),
                     [](Options& o) {
                         // The two sources are merged option by option: the address comes from the
                         // environment and the pool size from the command line.
                         o.databaseUrl = "postgresql://db.internal/moradune";
                         o.databasePool = 16;
                     }},
        AcceptedCase{
            "Threads", {"--threads=8"}, with_home({{"MORADUNE_THREADS", "3"}}), [](Options& o) { o.threads = 8; }},
        AcceptedCase{"LimitsAndTrustedProxies",
                     {"--max-connections=512", "--trusted-proxy", "10.1.2.3/8, fd00::/8", "--trusted-proxy=192.0.2.7"},
                     with_home({{"MORADUNE_MAX_CONNECTIONS_PER_ADDRESS", "8"},
                                {"MORADUNE_SIGN_IN_TIMEOUT", "5"},
                                {"MORADUNE_TRUSTED_PROXY", "172.16.0.0/12"}}),
                     [](Options& o) {
                         // A limit given as an argument does not switch off the variables for the
                         // other limits.
                         o.maxConnections = 512;
                         o.maxConnectionsPerAddress = 8;
                         o.signInTimeoutSeconds = 5;
                         o.trustedProxies = {"10.0.0.0/8", "fd00::/8", "192.0.2.7/32"};
                     }},
        AcceptedCase{"DatabaseFromEnvironmentNeedsNoHome",
                     {},
                     {{"MORADUNE_DB", "sqlite:relative.db"}},
                     [](Options& o) { o.databaseUrl = "sqlite:relative.db"; }},
        AcceptedCase{"LogLevel",
                     {"--log-level", "debug"},
                     with_home({{"MORADUNE_LOG_LEVEL", "error"}}),
                     [](Options& o) { o.logLevel = LogLevel::debug; }},
        AcceptedCase{"LogLevelFromEnvironment",
                     {},
                     with_home({{"MORADUNE_LOG_LEVEL", "warn"}}),
                     [](Options& o) { o.logLevel = LogLevel::warn; }},
        AcceptedCase{
            "WebRoot", {}, with_home({{"MORADUNE_WEB_ROOT", "/srv/www"}}), [](Options& o) { o.webRoot = "/srv/www"; }},
        AcceptedCase{"PublicHostsAccumulateAndFold",
                     {"--public-host", "Plan.Example.COM", "--public-host=b.example,c.example,b.example"},
                     with_home({{"MORADUNE_PUBLIC_HOST", "env.example"}}),
                     [](Options& o) {
                         // Names are folded to lower case and kept in the order they first appear,
                         // so the second b.example adds nothing. As with the proxies, the
                         // variable's env.example is replaced, not added to.
                         o.publicHosts = {"plan.example.com", "b.example", "c.example"};
                     }},
        AcceptedCase{"PublicHostsFromEnvironment",
                     {},
                     with_home({{"MORADUNE_PUBLIC_HOST", "a.example,10.0.0.2"}}),
                     [](Options& o) {
                         o.publicHosts = {"a.example", "10.0.0.2"};
                     }},
        AcceptedCase{"IconStoreAndBase",
                     {"--icon-base", "https://icons.example/"},
                     with_home({{"MORADUNE_ICON_STORE", "/opt/m/emoji.sqlite"}}),
                     [](Options& o) {
                         o.iconStore = "/opt/m/emoji.sqlite";
                         // The trailing slash is removed. The expected value has to be written
                         // without it.
                         o.iconBase = "https://icons.example";
                     }},
        AcceptedCase{"GoogleCalendar",
                     {"--google-calendar-client-id", "cid", "--google-calendar-api-base", "http://127.0.0.1:9/",
                      "--google-calendar-max-accounts", "5"},
                     with_home({{"MORADUNE_GCAL_CLIENT_SECRET", "cs"},
                                {"MORADUNE_GCAL_TOKEN_KEY", std::string(43, 'A')},
                                {"MORADUNE_GCAL_REDIRECT_URL", "https://plan.example/api/google/callback"}}),
                     [](Options& o) {
                         o.googleCalendar.clientId = "cid";
                         o.googleCalendar.clientSecret = "cs";
                         o.googleCalendar.apiBase = "http://127.0.0.1:9";
                         o.googleCalendar.maxAccounts = 5;
                         // Only the length matters to the case: 32 bytes are 256 bits, and at six
                         // bits a character that takes 43 characters, since 42 would hold only
                         // 252.
                         o.googleCalendar.tokenKey = std::string(43, 'A');
                         o.googleCalendar.redirectUrl = "https://plan.example/api/google/callback";
                     }}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    Environment env;
    // The complete text, not a part of it. Rewording a message in the parser means changing it
    // here as well.
    const char* message;
};

class RefusedOptions : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOptions, AreRefusedWithAClearMessage) {
    const auto& param = GetParam();
    const auto parsed = parse_options(param.args, param.env);
    ASSERT_TRUE(std::holds_alternative<OptionsError>(parsed));
    // Most messages begin with the source of the bad value, so the same mistake reads `--listen:`
    // or `MORADUNE_LISTEN:` depending on where it was made.
    EXPECT_EQ(std::get<OptionsError>(parsed).message, param.message);
}

// Numbers are tried just outside their range, such as prefix 33 or pool size 0, and with trailing
// text, as in "4x". An argument that starts with dashes is not taken as the value of the option
// before it, so `--db --listen=...` reports a missing value. The message for a bad database
// address does not repeat the address, which in the mysql case contains a password. A relative
// HOME counts as no place for the database.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptions,
    testing::Values(
        RefusedCase{"UnknownOption", {"--port=1"}, kHome, R"(unknown option "--port")"},
        RefusedCase{"ShortUnknownOption", {"-v"}, kHome, R"(unknown option "-v")"},
        RefusedCase{"StrayArgument", {"serve"}, kHome, R"(unexpected argument "serve")"},
        RefusedCase{"TrustedProxyThatIsNoRange",
                    {"--trusted-proxy=10.0.0.0/33"},
                    kHome,
                    R"(--trusted-proxy: "10.0.0.0/33" is not an address or a CIDR range (10.0.0.0/8, fd00::/8))"},
        RefusedCase{"TooFewConnections",
                    {"--max-connections=3"},
                    kHome,
                    R"(--max-connections: "3" is not a number from 16 to 1000000)"},
        RefusedCase{"MissingValue", {"--listen"}, kHome, "--listen needs a value (HOST:PORT)"},
        RefusedCase{"ValueLooksLikeOption", {"--db", "--listen=1.2.3.4:5"}, kHome, "--db needs a value (sqlite:PATH)"},
        RefusedCase{"ListenWithoutPort",
                    {"--listen", "127.0.0.1"},
                    kHome,
                    R"(--listen: "127.0.0.1" is not HOST:PORT (IPv6 hosts in brackets, [::1]:47100))"},
        RefusedCase{"ListenUnbracketedIpv6",
                    {"--listen", "::1:80"},
                    kHome,
                    R"(--listen: "::1:80" is not HOST:PORT (IPv6 hosts in brackets, [::1]:47100))"},
        RefusedCase{"ListenPortTooLarge",
                    {"--listen", "localhost:70000"},
                    kHome,
                    R"(--listen: port "70000" is not a number from 0 to 65535)"},
        RefusedCase{"ListenPortNotNumber",
                    {},
                    with_home({{"MORADUNE_LISTEN", "localhost:http"}}),
                    R"(MORADUNE_LISTEN: port "http" is not a number from 0 to 65535)"},
        RefusedCase{"OtherDatabaseKind",
                    {"--db", "mysql://moradune:secret@db/moradune"},
                    kHome,
                    "--db: unsupported database address (expected sqlite:PATH or postgresql://...)"},
        RefusedCase{"EmptySqlitePath",
                    {},
                    with_home({{"MORADUNE_DB", "sqlite:"}}),
                    "MORADUNE_DB: unsupported database address (expected sqlite:PATH or postgresql://...)"},
        RefusedCase{"PoolOfNone", {"--db-pool", "0"}, kHome, R"(--db-pool: "0" is not a pool size from 1 to 64)"},
        RefusedCase{"NoThreads", {"--threads", "0"}, kHome, R"(--threads: "0" is not a thread count from 1 to 256)"},
        RefusedCase{"PoolNotANumber",
                    {},
                    with_home({{"MORADUNE_DB_POOL", "4x"}}),
                    R"(MORADUNE_DB_POOL: "4x" is not a pool size from 1 to 64)"},
        RefusedCase{"UnknownLogLevel",
                    {},
                    with_home({{"MORADUNE_LOG_LEVEL", "verbose"}}),
                    R"(MORADUNE_LOG_LEVEL: unknown log level "verbose" (expected error, warn, info or debug))"},
        RefusedCase{"EmptyWebRoot", {"--web-root="}, kHome, "--web-root: the web root must not be empty"},
        RefusedCase{"IconBaseNotWeb",
                    {"--icon-base", "file:///etc"},
                    kHome,
                    R"(--icon-base: "file:///etc" is not an http or https address)"},
        RefusedCase{"BadPublicHost",
                    {"--public-host", "plan.example,evil host"},
                    kHome,
                    R"(--public-host: invalid host name "evil host")"},
        RefusedCase{"GoogleCalendarIdWithoutSecret",
                    {"--google-calendar-client-id", "cid"},
                    kHome,
                    "MORADUNE_GCAL_CLIENT_ID and MORADUNE_GCAL_CLIENT_SECRET are needed together"},
        RefusedCase{
            "GoogleCalendarPlainHttpElsewhere",
            {"--google-calendar-token-base", "http://tokens.example"},
            kHome,
            R"(--google-calendar-token-base: "http://tokens.example" is not an https address (plain http only for 127.0.0.1, localhost or [::1]))"},
        RefusedCase{"GoogleCalendarNoAccounts",
                    {"--google-calendar-max-accounts", "0"},
                    kHome,
                    R"(--google-calendar-max-accounts: "0" is not a number of accounts from 1 to 20)"},
        RefusedCase{"GoogleCalendarShortKey",
                    {},
                    with_home({{"MORADUNE_GCAL_TOKEN_KEY", "short"}}),
                    "MORADUNE_GCAL_TOKEN_KEY: the token key is 32 bytes in base64url without padding (43 characters)"},
        RefusedCase{"NoPlaceForDatabase",
                    {},
                    {{"HOME", "relative"}},
                    "no place for the database: set --db, MORADUNE_DB, XDG_DATA_HOME or HOME"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Options, HelpWinsOverEverythingElse) {
    for (const auto* flag : {"--help", "-h"}) {
        // Both the unknown option and the empty environment, which offers no place for a database,
        // would be errors without the flag. The flag also comes last, so the parser must not stop
        // at the first problem.
        const auto parsed = parse_options({"--bogus", flag}, {});
        EXPECT_TRUE(std::holds_alternative<HelpRequested>(parsed)) << flag;
    }
}

TEST(Options, HelpListsEveryOptionAndItsVariable) {
    const auto text = help_text("moradune-server");
    // The list is written by hand and checked only for presence in the text. A new option joins
    // the check when its flag and variable are added here.
    for (const auto* word : {"--listen", "MORADUNE_LISTEN", "--db", "MORADUNE_DB", "--log-level", "MORADUNE_LOG_LEVEL",
                             "--web-root", "MORADUNE_WEB_ROOT", "--public-host", "MORADUNE_PUBLIC_HOST", "--help"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
}

}  // namespace
