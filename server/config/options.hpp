#pragma once

#include "log/log.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace moradune::server {

using LogLevel = log::Level;

inline constexpr std::string_view kDefaultListenHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultListenPort = 47100;
inline constexpr std::size_t kDefaultDatabasePool = 4;
inline constexpr int kMaxDatabasePool = 64;
inline constexpr std::size_t kDefaultThreads = 2;
inline constexpr int kMaxThreads = 256;
inline constexpr int kDefaultMaxConnections = 4096;
inline constexpr int kDefaultMaxConnectionsPerAddress = 256;
inline constexpr int kDefaultSignInTimeoutSeconds = 20;

// Sign-in through an OpenID Connect provider; offered only when all three are given.
struct OidcClientOptions {
    std::string issuer;  // https URL (plain http only for a loopback address)
    std::string clientId;
    std::string clientSecret;  // from the environment only

    bool configured() const { return !issuer.empty() && !clientId.empty() && !clientSecret.empty(); }
    bool operator==(const OidcClientOptions&) const = default;
};

// The Google Calendar connector. The bases are Google's own unless a test points them at a
// local stand-in; the connector is offered only with a client id and secret.
struct GoogleCalendarOptions {
    std::string authBase = "https://accounts.google.com";     // consent page
    std::string tokenBase = "https://oauth2.googleapis.com";  // token and revocation
    std::string apiBase = "https://www.googleapis.com";       // Calendar API v3
    std::string clientId;
    std::string clientSecret;                // from the environment only
    std::optional<std::string> redirectUrl;  // none: this server's /api/google/callback
    int maxAccounts = 3;
    std::optional<std::string> tokenKey;  // from the environment only; none: kept with the data

    bool configured() const { return !clientId.empty() && !clientSecret.empty(); }
    bool operator==(const GoogleCalendarOptions&) const = default;
};

// Published calendars (.ics addresses) the users subscribe to. Addresses that resolve to loopback,
// link-local or private ranges are refused unless an operator allows them (a server inside a
// private network, or tests against a local stand-in).
struct PublishedCalendarOptions {
    bool allowPrivateAddresses = false;
    bool allowLoopback = false;                   // loopback alone, for local stand-ins in tests; no setting names it
    std::optional<std::filesystem::path> caFile;  // trusted besides the system's authorities
    int maxSubscriptions = 10;
    bool operator==(const PublishedCalendarOptions&) const = default;
};

struct Options {
    std::string listenHost{kDefaultListenHost};
    std::uint16_t listenPort = kDefaultListenPort;    // 0 lets the system choose
    std::string databaseUrl;                          // "sqlite:PATH" or "postgresql://..."
    std::size_t databasePool = kDefaultDatabasePool;  // PostgreSQL connections
    std::size_t threads = kDefaultThreads;            // serving the sockets and their work
    LogLevel logLevel = LogLevel::info;
    std::optional<std::filesystem::path> webRoot;  // built documents served over HTTP
    std::vector<std::string> publicHosts;          // host names accepted besides loopback, lower case
    OidcClientOptions google;
    OidcClientOptions apple;
    GoogleCalendarOptions googleCalendar;
    PublishedCalendarOptions publishedCalendars;
    std::optional<std::filesystem::path> iconStore;  // packed emoji store; none: the one the build packed
    std::optional<std::string> iconBase;             // icon service the documents use; none: this server's
    int maxConnections = kDefaultMaxConnections;     // open sockets in all
    int maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;  // open sockets of one peer address
    // A sync socket that neither authenticates nor subscribes to a public function within this
    // time is closed.
    int signInTimeoutSeconds = kDefaultSignInTimeoutSeconds;
    // Proxies (CIDR, lower case) whose Forwarded / X-Forwarded-For name the client's address.
    std::vector<std::string> trustedProxies;

    bool operator==(const Options&) const = default;
};

using Environment = std::map<std::string, std::string, std::less<>>;

struct HelpRequested {
    bool operator==(const HelpRequested&) const = default;
};

struct OptionsError {
    std::string message;
    bool operator==(const OptionsError&) const = default;
};

using ParsedOptions = std::variant<Options, HelpRequested, OptionsError>;

// `args` excludes the program name. Settings come from the environment variables
// (MORADUNE_LISTEN, MORADUNE_DB, MORADUNE_DB_POOL, MORADUNE_LOG_LEVEL, MORADUNE_WEB_ROOT,
// MORADUNE_PUBLIC_HOST, MORADUNE_GOOGLE_*, MORADUNE_APPLE_*, MORADUNE_GCAL_*, MORADUNE_ICON_STORE,
// MORADUNE_ICON_BASE, MORADUNE_MAX_CONNECTIONS, MORADUNE_MAX_CONNECTIONS_PER_ADDRESS,
// MORADUNE_SIGN_IN_TIMEOUT, MORADUNE_TRUSTED_PROXY) and the command line, which
// wins; the default database lives under XDG_DATA_HOME (or HOME/.local/share). No I/O.
ParsedOptions parse_options(const std::vector<std::string>& args, const Environment& env);

// "sqlite:" and the default database file, or none when neither XDG_DATA_HOME nor HOME is usable.
std::optional<std::string> default_database_url(const Environment& env);

std::string help_text(std::string_view program);

// The process environment as a map, for parse_options.
Environment current_environment();

}  // namespace moradune::server
