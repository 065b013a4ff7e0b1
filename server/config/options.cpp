/*
 * Turns the command line and the environment into one Options value, a request for help or an
 * error text. A table ties each setting's flag and variable to a setter, so a value passes the
 * same checks wherever it comes from. parse_options first collects the arguments, then walks the
 * table and takes the environment where no flag was given. Settings that belong together are
 * checked after that, and the default database address is worked out last. The help text is
 * printed from the same table.
 */
#include "config/options.hpp"

#include "http/client_address.hpp"
#include "storage/database_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

// The process environment as POSIX provides it. It is declared outside the namespaces because it
// has to name the C library's global variable.
extern char** environ;

namespace moradune::server {
namespace {

// A setter answers an error text, or nothing when the value was taken.
using Setter = std::optional<std::string> (*)(Options&, std::string_view);

// One row of the table. The texts are views of string literals, so they stay valid for the whole
// run and can be kept in error origins.
struct OptionDescriptor {
    // Empty for a setting that can be given only through the environment.
    std::string_view flag;
    std::string_view variable;
    // Stands for the value in the help text and in the "needs a value" error.
    std::string_view metavar;
    std::string_view help;
    // Called once for each value given, so a setter either overwrites its field or adds to a list.
    Setter apply;
};

// The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
// have.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.'; }

// Accepts names and IPv4 addresses alike, since both consist of letters, digits, dots and hyphens.
// A colon is refused, which set_listen relies on to catch IPv6 addresses without brackets.
bool is_host_name(std::string_view host) {
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), is_name_char) &&
           host.front() != '.' && host.front() != '-';
}

bool is_ipv6_literal(std::string_view host) {
    return !host.empty() && host.find(':') != std::string_view::npos &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
           });
}

// The whole text has to be digits, five at most. 65535 passes; 65536, +80 and 80x do not. Zero is
// accepted, which on binding lets the system choose a free port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.size() > 5 || error != std::errc{} || stop != end || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Built up in place: GCC 12 at -O3 takes "\"" + std::string(...) for an overlapping copy
// (-Wrestrict) and a Release build would not compile.
std::string in_quotes(std::string_view text) {
    std::string quoted(1, '"');
    quoted.append(text);
    quoted.push_back('"');
    return quoted;
}

// For [::1]:47100 the closing bracket is at 4, the host is the three characters from 1 and the
// port starts at 6. Both fields are set only after host and port have passed.
std::optional<std::string> set_listen(Options& options, std::string_view value) {
    const auto bad = [&] { return in_quotes(value) + " is not HOST:PORT (IPv6 hosts in brackets, [::1]:47100)"; };
    std::string_view host;
    std::string_view port;
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        // When nothing follows the bracket, substr starts at the very end and gives an empty text,
        // so [::1] alone is refused here without an exception.
        if (close == std::string_view::npos || value.substr(close + 1, 1) != ":") return bad();
        host = value.substr(1, close - 1);
        port = value.substr(close + 2);
        if (!is_ipv6_literal(host)) return bad();
    } else {
        // Splits at the last colon. From ::1:47100 the host would be ::1, which is_host_name
        // refuses, so IPv6 without brackets gets the error that shows the right form.
        const auto colon = value.rfind(':');
        if (colon == std::string_view::npos) return bad();
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (!is_host_name(host)) return bad();
    }
    const auto number = parse_port(port);
    if (!number) return "port " + in_quotes(port) + " is not a number from 0 to 65535";
    options.listenHost = std::string(host);
    options.listenPort = *number;
    return std::nullopt;
}

std::optional<std::string> set_database(Options& options, std::string_view value) {
    // The address is not echoed: other forms of it can carry a password.
    if (!storage::sqlite_path_from_url(value) && !storage::is_postgres_url(value))
        return std::string("unsupported database address (expected sqlite:PATH or postgresql://...)");
    options.databaseUrl = std::string(value);
    return std::nullopt;
}

// from_chars stops at the first character it cannot use, so the end is compared as well; otherwise
// 4x would pass as 4.
std::optional<std::string> set_database_pool(Options& options, std::string_view value) {
    int size = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (error != std::errc() || end != value.data() + value.size() || size < 1 || size > kMaxDatabasePool)
        return in_quotes(value) + " is not a pool size from 1 to " + std::to_string(kMaxDatabasePool);
    options.databasePool = static_cast<std::size_t>(size);
    return std::nullopt;
}

// Zero is refused, as at least one thread has to serve the connections.
std::optional<std::string> set_threads(Options& options, std::string_view value) {
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count < 1 || count > kMaxThreads)
        return in_quotes(value) + " is not a thread count from 1 to " + std::to_string(kMaxThreads);
    options.threads = static_cast<std::size_t>(count);
    return std::nullopt;
}

std::optional<std::string> set_log_level(Options& options, std::string_view value) {
    const auto level = log::level_from_name(value);
    if (!level) return "unknown log level " + in_quotes(value) + " (expected error, warn, info or debug)";
    options.logLevel = *level;
    return std::nullopt;
}

// Only an empty value is refused; whether the directory exists is not looked at here.
std::optional<std::string> set_web_root(Options& options, std::string_view value) {
    if (value.empty()) return std::string("the web root must not be empty");
    options.webRoot = std::filesystem::path(value);
    return std::nullopt;
}

// Takes one name or a comma-separated list; each use adds to the list.
std::optional<std::string> add_public_hosts(Options& options, std::string_view value) {
    std::size_t begin = 0;
    // The comparison includes the end of the text, so an empty value and a trailing comma both
    // yield an empty name, which is refused. With "a.example,b.example" the second round starts at
    // 10 and the third, at 20, is past the length of 19.
    while (begin <= value.size()) {
        auto end = value.find(',', begin);
        if (end == std::string_view::npos) end = value.size();
        std::string host(value.substr(begin, end - begin));
        // Host names do not depend on case, so they are stored in lower case; this also lets the
        // search below find duplicates spelled differently.
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!is_host_name(host)) return "invalid host name " + in_quotes(host);
        if (std::find(options.publicHosts.begin(), options.publicHosts.end(), host) == options.publicHosts.end()) {
            options.publicHosts.push_back(std::move(host));
        }
        begin = end + 1;
    }
    return std::nullopt;
}

// Accepts https with something after the scheme, and plain http for three loopback spellings. It
// also checks the Google Calendar addresses, not just the sign-in issuers.
bool is_provider_issuer(std::string_view url) {
    if (url.starts_with("https://") && url.size() > 8) return true;
    for (const std::string_view loopback : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (url.starts_with(loopback) &&
            (url.size() == loopback.size() || url[loopback.size()] == ':' || url[loopback.size()] == '/')) {
            return true;
        }
    }
    return false;
}

// One setter for both sign-in providers and all their fields. The template arguments choose the
// member, which gives each table row a plain function pointer of its own.
template <OidcClientOptions Options::*Provider, std::string OidcClientOptions::*Field>
std::optional<std::string> set_provider_field(Options& options, std::string_view value) {
    // Settled at compile time: only the issuer is checked as an address, while the client id and
    // secret are taken as they are.
    if constexpr (Field == &OidcClientOptions::issuer) {
        if (!is_provider_issuer(value)) {
            return in_quotes(value) + " is not an https address (plain http only for 127.0.0.1, localhost or [::1])";
        }
    }
    options.*Provider.*Field = std::string(value);
    return std::nullopt;
}

std::optional<std::string> set_icon_store(Options& options, std::string_view value) {
    if (value.empty()) return std::string("the icon store must not be empty");
    options.iconStore = std::filesystem::path(value);
    return std::nullopt;
}

// The documents fetch from it, so it is a web address without query or fragment.
std::optional<std::string> set_icon_base(Options& options, std::string_view value) {
    // Plain http is allowed for any host here, unlike for the sign-in issuer. The sizes 8 and 7
    // are the lengths of the two schemes, so at least one character has to follow.
    const bool web =
        (value.starts_with("https://") && value.size() > 8) || (value.starts_with("http://") && value.size() > 7);
    if (!web || value.find_first_of("?#\"\\ <>") != std::string_view::npos) {
        return in_quotes(value) + " is not an http or https address";
    }
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    options.iconBase = std::move(base);
    return std::nullopt;
}

// Shared by the consent, token and API bases. Query and fragment characters are refused because
// paths are to follow the base.
template <std::string GoogleCalendarOptions::*Field>
std::optional<std::string> set_calendar_base(Options& options, std::string_view value) {
    if (!is_provider_issuer(value) || value.find_first_of("?#\"\\ <>") != std::string_view::npos) {
        return in_quotes(value) + " is not an https address (plain http only for 127.0.0.1, localhost or [::1])";
    }
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    options.googleCalendar.*Field = std::move(base);
    return std::nullopt;
}

// Takes the text unchecked. That a client id and its secret come together is checked in
// parse_options, once both are known.
template <std::string GoogleCalendarOptions::*Field>
std::optional<std::string> set_calendar_text(Options& options, std::string_view value) {
    options.googleCalendar.*Field = std::string(value);
    return std::nullopt;
}

// Google sends the browser back here with the code, so it must be this server's address as
// Google has it registered; plain http only for loopback.
std::optional<std::string> set_calendar_redirect(Options& options, std::string_view value) {
    // Kept exactly as typed, including a slash at the end, because OAuth compares redirect
    // addresses character by character with the registered one.
    if (!is_provider_issuer(value) || value.find_first_of("?#\"\\ <>") != std::string_view::npos) {
        return in_quotes(value) + " is not an https address (plain http only for 127.0.0.1, localhost or [::1])";
    }
    options.googleCalendar.redirectUrl = std::string(value);
    return std::nullopt;
}

// Only the two exact words are taken, so a misspelling stops the start and does not silently pick
// one of them.
std::optional<std::string> set_published_private(Options& options, std::string_view value) {
    if (value != "allow" && value != "refuse") return in_quotes(value) + " is neither allow nor refuse";
    options.publishedCalendars.allowPrivateAddresses = value == "allow";
    return std::nullopt;
}

// The file is not opened here; only an empty name is an error at this point.
std::optional<std::string> set_published_ca_file(Options& options, std::string_view value) {
    if (value.empty()) return std::string("the certificate file is empty");
    options.publishedCalendars.caFile = std::filesystem::path(value);
    return std::nullopt;
}

// The upper bound is written both in the condition and in the message.
std::optional<std::string> set_calendar_max_accounts(Options& options, std::string_view value) {
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end != value.data() + value.size() || count < 1 || count > 20) {
        return in_quotes(value) + " is not a number of accounts from 1 to 20";
    }
    options.googleCalendar.maxAccounts = count;
    return std::nullopt;
}

std::optional<std::string> set_calendar_token_key(Options& options, std::string_view value) {
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
    // Only length and alphabet are checked.
    const bool key_form = value.size() == 43 && std::all_of(value.begin(), value.end(), [](unsigned char c) {
                              return std::isalnum(c) != 0 || c == '-' || c == '_';
                          });
    // The value is a secret, so unlike most other errors this one does not repeat it.
    if (!key_form) return std::string("the token key is 32 bytes in base64url without padding (43 characters)");
    options.googleCalendar.tokenKey = std::string(value);
    return std::nullopt;
}

// The bounds are template arguments, so each table row carries its own and the error text states
// the same ones that are checked.
template <int Options::*Field, int Min, int Max>
std::optional<std::string> set_count(Options& options, std::string_view value) {
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end != value.data() + value.size() || count < Min || count > Max) {
        return in_quotes(value) + " is not a number from " + std::to_string(Min) + " to " + std::to_string(Max);
    }
    options.*Field = count;
    return std::nullopt;
}

// Takes one range or a list separated by commas or spaces; each use adds to the list.
std::optional<std::string> add_trusted_proxies(Options& options, std::string_view value) {
    std::size_t begin = 0;
    // Unlike in add_public_hosts, an empty value or a trailing separator is accepted and adds
    // nothing.
    while (begin < value.size()) {
        // With no further separator find_first_of gives npos, and the minimum turns that into the
        // end of the text.
        const auto end = std::min(value.find_first_of(", ", begin), value.size());
        const auto item = value.substr(begin, end - begin);
        begin = end + 1;
        if (item.empty()) continue;
        const auto range = http::parse_cidr(item);
        if (!range) return in_quotes(item) + " is not an address or a CIDR range (10.0.0.0/8, fd00::/8)";
        // The parsed range is turned back into text before the search, so entries are compared and
        // stored in one form and not as they were typed.
        const auto text = http::to_string(*range);
        if (std::find(options.trustedProxies.begin(), options.trustedProxies.end(), text) ==
            options.trustedProxies.end()) {
            options.trustedProxies.push_back(text);
        }
    }
    return std::nullopt;
}

// A secret has no command-line flag: command lines are visible to every user of the machine.
constexpr std::array<OptionDescriptor, 29> kOptions{{
    {"--listen", "MORADUNE_LISTEN", "HOST:PORT", "address to listen on (default 127.0.0.1:47100)", set_listen},
    {"--db", "MORADUNE_DB", "sqlite:PATH",
     "database (default sqlite:$XDG_DATA_HOME/com.moradune.app/moradune.db), or postgresql://... shared by "
     "several instances (a password belongs in MORADUNE_DB or ~/.pgpass, not on the command line)",
     set_database},
    {"--db-pool", "MORADUNE_DB_POOL", "N", "PostgreSQL connections per instance (default 4)", set_database_pool},
    {"--threads", "MORADUNE_THREADS", "N", "threads serving the connections (default 2)", set_threads},
    {"--log-level", "MORADUNE_LOG_LEVEL", "LEVEL", "error, warn, info or debug (default info)", set_log_level},
    {"--web-root", "MORADUNE_WEB_ROOT", "DIR", "directory of the built documents to serve (default none)",
     set_web_root},
    {"--public-host", "MORADUNE_PUBLIC_HOST", "NAME",
     "host name accepted besides loopback; repeatable or comma-separated", add_public_hosts},
    {"--google-issuer", "MORADUNE_GOOGLE_ISSUER", "URL",
     "Google sign-in: the OpenID issuer (https://accounts.google.com)",
     set_provider_field<&Options::google, &OidcClientOptions::issuer>},
    {"--google-client-id", "MORADUNE_GOOGLE_CLIENT_ID", "ID", "Google sign-in: the client id",
     set_provider_field<&Options::google, &OidcClientOptions::clientId>},
    {"", "MORADUNE_GOOGLE_CLIENT_SECRET", "SECRET", "Google sign-in: the client secret",
     set_provider_field<&Options::google, &OidcClientOptions::clientSecret>},
    {"--apple-issuer", "MORADUNE_APPLE_ISSUER", "URL", "Apple sign-in: the OpenID issuer (https://appleid.apple.com)",
     set_provider_field<&Options::apple, &OidcClientOptions::issuer>},
    {"--apple-client-id", "MORADUNE_APPLE_CLIENT_ID", "ID", "Apple sign-in: the client id (services id)",
     set_provider_field<&Options::apple, &OidcClientOptions::clientId>},
    {"", "MORADUNE_APPLE_CLIENT_SECRET", "SECRET", "Apple sign-in: the client secret",
     set_provider_field<&Options::apple, &OidcClientOptions::clientSecret>},
    {"--icon-store", "MORADUNE_ICON_STORE", "FILE",
     "packed emoji pictures to serve (default: the one installed with the program, else the build's)", set_icon_store},
    {"--icon-base", "MORADUNE_ICON_BASE", "URL", "icon service the documents use (default: this server's /icons)",
     set_icon_base},
    {"--google-calendar-client-id", "MORADUNE_GCAL_CLIENT_ID", "ID", "Google Calendar: the OAuth client id",
     set_calendar_text<&GoogleCalendarOptions::clientId>},
    {"", "MORADUNE_GCAL_CLIENT_SECRET", "SECRET", "Google Calendar: the OAuth client secret",
     set_calendar_text<&GoogleCalendarOptions::clientSecret>},
    {"--google-calendar-redirect-url", "MORADUNE_GCAL_REDIRECT_URL", "URL",
     "Google Calendar: the registered redirect address (default: this server's /api/google/callback)",
     set_calendar_redirect},
    {"--calendar-private-addresses", "MORADUNE_CALENDAR_PRIVATE_ADDRESSES", "allow|refuse",
     "published calendars: whether an address may resolve to loopback, link-local or private ranges (default refuse)",
     set_published_private},
    {"--calendar-ca-file", "MORADUNE_CALENDAR_CA_FILE", "FILE",
     "published calendars: certificate authorities trusted besides the system's", set_published_ca_file},
    {"--google-calendar-max-accounts", "MORADUNE_GCAL_MAX_ACCOUNTS", "N",
     "Google Calendar: connections per user (default 3)", set_calendar_max_accounts},
    {"", "MORADUNE_GCAL_TOKEN_KEY", "KEY",
     "Google Calendar: key sealing the stored tokens (default: one made at first start and kept with the data)",
     set_calendar_token_key},
    {"--google-calendar-auth-base", "MORADUNE_GCAL_AUTH_BASE", "URL",
     "Google Calendar: the consent page's base (default https://accounts.google.com)",
     set_calendar_base<&GoogleCalendarOptions::authBase>},
    {"--google-calendar-token-base", "MORADUNE_GCAL_TOKEN_BASE", "URL",
     "Google Calendar: the token endpoint's base (default https://oauth2.googleapis.com)",
     set_calendar_base<&GoogleCalendarOptions::tokenBase>},
    {"--google-calendar-api-base", "MORADUNE_GCAL_API_BASE", "URL",
     "Google Calendar: the API's base (default https://www.googleapis.com)",
     set_calendar_base<&GoogleCalendarOptions::apiBase>},
    {"--max-connections", "MORADUNE_MAX_CONNECTIONS", "N",
     "open connections in all; more are refused at once (default 4096, lowered to fit the open-file limit)",
     set_count<&Options::maxConnections, 16, 1000000>},
    {"--max-connections-per-address", "MORADUNE_MAX_CONNECTIONS_PER_ADDRESS", "N",
     "open connections from one client address; trusted proxies count only in the total (default 256)",
     set_count<&Options::maxConnectionsPerAddress, 1, 1000000>},
    {"--sign-in-timeout", "MORADUNE_SIGN_IN_TIMEOUT", "SECONDS",
     "a live-sync socket that neither signs in nor subscribes to a public function by then is closed "
     "(default 20)",
     set_count<&Options::signInTimeoutSeconds, 1, 3600>},
    {"--trusted-proxy", "MORADUNE_TRUSTED_PROXY", "CIDR",
     "load balancer or proxy whose Forwarded / X-Forwarded-For header names the client's address; "
     "repeatable or comma-separated (default none: the connection's own address counts)",
     add_trusted_proxies},
}};

// Settings without a flag have an empty one in the table. The caller passes only texts that begin
// with two hyphens, so those settings cannot be matched from the command line.
const OptionDescriptor* find_option(std::string_view flag) {
    for (const auto& option : kOptions) {
        if (option.flag == flag) return &option;
    }
    return nullptr;
}

// A value waiting to be applied. The text is owned, while the origin points into the option table,
// which outlives it.
struct Given {
    std::string_view origin;  // the flag or the variable, for error texts
    std::string value;
};

}  // namespace

// Prefers XDG_DATA_HOME and falls back to .local/share under HOME. With HOME=/home/ana and nothing
// else set, the answer is sqlite:/home/ana/.local/share/com.moradune.app/moradune.db. None means
// that neither variable holds a usable path.
std::optional<std::string> default_database_url(const Environment& env) {
    const auto absolute = [&](std::string_view name) -> std::optional<std::filesystem::path> {
        const auto found = env.find(name);
        // A relative path is treated as unset; the database would otherwise move with the
        // directory the program is started from.
        if (found == env.end() || found->second.empty() || found->second.front() != '/') return std::nullopt;
        return std::filesystem::path(found->second);
    };
    auto base = absolute("XDG_DATA_HOME");
    if (!base) {
        const auto home = absolute("HOME");
        if (!home) return std::nullopt;
        base = *home / ".local" / "share";
    }
    return "sqlite:" + (*base / "com.moradune.app" / "moradune.db").string();
}

// The first problem found ends the parsing and is returned as an error, so a caller never gets
// partly filled options.
ParsedOptions parse_options(const std::vector<std::string>& args, const Environment& env) {
    // Looked for before anything else, so help is shown even when other arguments are wrong.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        return HelpRequested{};
    }

    // One list of values for each table row, under the same index. Collecting first lets the loop
    // below see whether a flag was given at all.
    std::array<std::vector<Given>, kOptions.size()> from_args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const auto equals = arg.find('=');
        // Without an equals sign the position is npos and the flag is the whole argument.
        const auto flag = arg.substr(0, equals);
        const OptionDescriptor* option = arg.starts_with("--") ? find_option(flag) : nullptr;
        if (option == nullptr) {
            if (arg.starts_with("-")) return OptionsError{"unknown option " + in_quotes(flag)};
            return OptionsError{"unexpected argument " + in_quotes(arg)};
        }
        // The value follows the first equals sign or is the next argument. An argument that starts
        // with two hyphens is not taken as a value, so a forgotten value is reported and the next
        // flag is not swallowed; after an equals sign such a value is possible.
        std::string value;
        if (equals != std::string_view::npos) {
            value = std::string(arg.substr(equals + 1));
        } else if (i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("--")) {
            value = args[++i];
        } else {
            return OptionsError{std::string(option->flag) + " needs a value (" + std::string(option->metavar) + ")"};
        }
        // The option points into kOptions, so the distance from its start is the row's index.
        from_args[static_cast<std::size_t>(option - kOptions.data())].push_back({option->flag, std::move(value)});
    }

    Options options;
    // Values are applied in table order, not in the order typed, and that also decides which of
    // several errors is reported.
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        auto given = std::move(from_args[i]);
        // The environment counts only when the flag is absent, and it is not merged: one
        // --public-host replaces the whole list in MORADUNE_PUBLIC_HOST. An empty variable is
        // treated as unset.
        if (given.empty()) {
            const auto found = env.find(kOptions[i].variable);
            if (found != env.end() && !found->second.empty()) given.push_back({kOptions[i].variable, found->second});
        }
        // A repeated flag is applied each time in the order given. For a single value the last one
        // wins; the host and proxy lists grow.
        for (const auto& [origin, value] : given) {
            if (auto error = kOptions[i].apply(options, value)) {
                return OptionsError{std::string(origin) + ": " + *error};
            }
        }
    }

    for (const auto& [provider, name] : {std::pair{&options.google, "GOOGLE"}, std::pair{&options.apple, "APPLE"}}) {
        // A provider with nothing set is simply not in use. Once one of its three fields is set,
        // it has to be complete, so a missing secret shows at the start and not at the first
        // sign-in.
        const bool any = !provider->issuer.empty() || !provider->clientId.empty() || !provider->clientSecret.empty();
        if (any && !provider->configured()) {
            const std::string prefix = std::string("MORADUNE_") + name;
            return OptionsError{prefix + "_ISSUER, " + prefix + "_CLIENT_ID and " + prefix +
                                "_CLIENT_SECRET are needed together"};
        }
    }

    const auto& calendar = options.googleCalendar;
    // True when exactly one of the two is set; both or neither is fine.
    if (calendar.clientId.empty() != calendar.clientSecret.empty()) {
        return OptionsError{"MORADUNE_GCAL_CLIENT_ID and MORADUNE_GCAL_CLIENT_SECRET are needed together"};
    }

    // Worked out only when no address was given, so a service account without a home directory can
    // still start with --db.
    if (options.databaseUrl.empty()) {
        auto url = default_database_url(env);
        if (!url) return OptionsError{"no place for the database: set --db, MORADUNE_DB, XDG_DATA_HOME or HOME"};
        options.databaseUrl = std::move(*url);
    }
    return options;
}

std::string help_text(std::string_view program) {
    std::string text = "Usage: " + std::string(program) + " [options]\n\nRuns the Moradune backend service.\n\n";
    const auto add_row = [&](std::string left, std::string_view help, std::string_view variable) {
        // The left column is at least 30 wide, with two blanks after a longer entry. "--listen
        // HOST:PORT" has 18 characters and is filled up to 30; "--google-calendar-redirect-url
        // URL" has 34 and grows to 36.
        left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
        text += "  " + left + std::string(help);
        // Two blanks and 30 more put this line under the start of the help column.
        if (!variable.empty()) text += "\n  " + std::string(30, ' ') + "environment: " + std::string(variable);
        text += '\n';
    };
    for (const auto& option : kOptions) {
        // A setting without a flag is shown as VARIABLE=VALUE, and no environment line is added
        // because its name is already there.
        if (option.flag.empty()) {
            add_row(std::string(option.variable) + "=" + std::string(option.metavar), option.help, "");
        } else {
            add_row(std::string(option.flag) + " " + std::string(option.metavar), option.help, option.variable);
        }
    }
    // These two rows have no entry in kOptions and are added by hand. parse_options handles --help
    // itself, but would report --describe-functions as unknown, so that one must be dealt with
    // before it is called.
    add_row("--describe-functions[=markdown]", "print the function reference (JSON, or docs/functions.md) and exit",
            "");
    add_row("-h, --help", "show this text and exit", "");
    text += "\nThe command line wins over the environment. Values may also be given as --option=VALUE.\n";
    return text;
}

// Takes copies of names and values, so later changes to the process environment do not reach the
// result.
Environment current_environment() {
    Environment env;
    // The list ends with a null pointer, and environ itself can be null after the environment has
    // been cleared.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return env;
}

}  // namespace moradune::server
