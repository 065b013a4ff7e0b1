#pragma once
// The authentication service, in the same process as the sync service: the session API under
// /api/auth/, the "/connect-desktop" pages that sign a browser in and hand the desktop program
// its one-time token, and the check of backend tokens for the sync socket.

#include "auth/backend_token.hpp"
#include "auth/connect_page.hpp"
#include "auth/encoding.hpp"
#include "auth/oidc.hpp"
#include "auth/responses.hpp"
#include "auth/store.hpp"
#include "config/options.hpp"
#include "http/routes.hpp"
#include "sync/token_verifier.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace moradune::server::storage {
class Database;
}
namespace moradune::server::sync {
class DatabaseAccess;
}

namespace moradune::server::auth {

class AuthService final : public sync::TokenVerifier {
public:
    // Epoch milliseconds. Tests move it to reach the ends of lifetimes without waiting.
    using Clock = std::function<std::int64_t()>;

    // Loads or makes the token signing key. Without a clock, the system's.
    AuthService(sync::DatabaseAccess& data, const Options& options, Clock clock = {});

    // The answer to a request for one of the service's paths; none for any other path.
    // `peer` is the client's IP address, for throttling sign-in attempts.
    std::optional<http::Response> respond(const http::Request& request, const std::string& peer);

    // Whether answering the request checks or hashes a password (so it belongs on the
    // hashing pool), and the answer when that pool is full.
    static bool checks_password(const http::Request& request);
    static http::Response too_busy(const http::Request& request);

    // Called by the sync service on a connection it leased.
    std::optional<sync::TokenHolder> verify(storage::Database& db, const std::string& token,
                                            std::int64_t now_ms) override;
    bool session_open(storage::Database& db, const sync::TokenHolder& holder, std::int64_t now_ms) override;

    // Whether sign-in through "google" or "apple" is configured.
    bool offers(const std::string& provider) const;

    // The account and every record of it, sessions included; its tokens fail from now on.
    void delete_account(const std::string& user_id);

private:
    // What one request brings along.
    struct Caller {
        std::string host;    // the Host header
        std::string origin;  // the service's origin as this client sees it
        bool loopback = false;
        std::optional<std::string> session;  // the session cookie
        std::optional<std::string> browser;  // the browser mark cookie
        std::optional<std::string> device;   // the known-device cookie
        std::string peer;
    };
    using Answer = http::Response;

    Caller caller_of(const http::Request& request, const std::string& peer) const;
    std::string session_cookie(const std::string& token, std::int64_t max_age_seconds, const Caller& caller) const;
    std::optional<UserRow> session_user(const Caller& caller);

    Answer api(const http::Request& request, const Caller& caller, std::string_view path);
    Answer api_session(const http::Request& request, const Caller& caller);
    Answer api_token(const http::Request& request, const Caller& caller);
    Answer api_sign_out(const http::Request& request, const Caller& caller);
    Answer api_verify(const http::Request& request, const Caller& caller);

    // The connect pages (connect_flow.cpp). A flow is the challenge and the provider that
    // the desktop program put into the page's address.
    struct Flow {
        std::string challenge;
        std::string provider;  // "google", "apple" or empty
    };
    static std::optional<Flow> flow_from(const FormFields& fields);
    static std::string page_address(const Flow& flow);
    std::vector<ProviderButton> provider_buttons(const Flow& flow) const;
    Answer connect(const http::Request& request, const Caller& caller, std::string_view path);
    Answer connect_page(const http::Request& request, const Caller& caller);
    Answer connect_password(const http::Request& request, const Caller& caller);
    Answer connect_start(const http::Request& request, const Caller& caller);
    Answer connect_callback(const http::Request& request, const Caller& caller);
    Answer connect_confirm(const http::Request& request, const Caller& caller);
    Answer connect_switch(const http::Request& request, const Caller& caller);
    Answer confirm_page(const http::Request& request, const Caller& caller, const Flow& flow, const UserRow& user,
                        unsigned status, std::optional<std::string> error);
    StringResponse sign_in_page(const http::Request& request, const Caller& caller, const Flow& flow, unsigned status,
                                std::optional<std::string> error, const std::string& email = {});
    StringResponse after_completion(const http::Request& request, bool completed);
    std::string resolve_provider_user(const ProviderConfig& provider, const IdTokenClaims& claims);

    std::int64_t now_ms() const;
    void purge_now_and_then(storage::Database& db, std::int64_t now);

    sync::DatabaseAccess& data_;
    Clock clock_;
    SigningKey signing_key_;
    std::map<std::string, std::unique_ptr<OidcProvider>, std::less<>> providers_;
    std::atomic<std::int64_t> last_purge_ms_{0};
};

}  // namespace moradune::server::auth
