#pragma once
// Fetching a published calendar (.ics) from an address a user typed: https only (webcal:// is
// read as https), redirects followed only to https, every address the host resolves to checked
// before any connection is opened, and limits on size and time. The resolver is injectable so
// that tests can name private addresses without sending a packet to them.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::calendars {

// A refusal of the address itself: no request was or will be sent.
class FetchRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The calendar could not be fetched this time (network, TLS, status, limits).
class FetchFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FetchRules {
    bool allow_private = false;   // loopback, link-local and private ranges
    bool allow_loopback = false;  // loopback alone: local stand-ins in tests
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds timeout{15000};  // the whole fetch, redirects included
    std::size_t max_bytes = 4 * 1024 * 1024;
    int max_redirects = 3;
};

using Resolver = std::function<std::vector<boost::asio::ip::address>(const std::string& host)>;

struct Network {
    Resolver resolve;  // none: the system's resolver
    // Told of every address a connection is about to be opened to.
    std::function<void(const boost::asio::ip::tcp::endpoint&)> connecting;
};

struct Conditional {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

struct Fetched {
    bool not_modified = false;
    std::string body;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

// The address as it is fetched ("webcal://" becomes "https://"), or none when it is no https
// address. Plain http passes only for a loopback host when loopback is allowed.
std::optional<std::string> subscription_url(std::string_view typed, const FetchRules& rules);

// Whether an address may be reached by a fetch that does not allow private ones.
bool is_public_address(const boost::asio::ip::address& address);
bool may_connect(const boost::asio::ip::address& address, const FetchRules& rules);

// Throws FetchRefused or FetchFailed.
Fetched fetch_calendar(const std::string& url, const Conditional& conditional, const FetchRules& rules,
                       const Network& network = {});

}  // namespace moradune::server::calendars
