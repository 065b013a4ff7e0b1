#pragma once
// A small OpenID Connect provider on 127.0.0.1 for tests: discovery, an authorisation
// endpoint that approves a configured user at once, a token endpoint that checks the code,
// the PKCE verifier and the client secret, and the JWKS of an RS256 key made at start. Faults
// can be injected into the ID tokens it signs.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace moradune::testing {

struct OidcTestUser {
    std::string subject;
    std::string email;
    bool email_verified = true;
    std::string name;
};

class LocalOidcProvider {
public:
    enum class Fault { none, bad_signature, wrong_nonce, wrong_audience, expired };

    LocalOidcProvider(std::string client_id, std::string client_secret, OidcTestUser user);
    ~LocalOidcProvider();
    LocalOidcProvider(const LocalOidcProvider&) = delete;
    LocalOidcProvider& operator=(const LocalOidcProvider&) = delete;

    std::string issuer() const;
    void set_user(OidcTestUser user);
    void set_fault(Fault fault);

    // The query of the last authorisation request.
    std::map<std::string, std::string> last_authorization() const;
    // Code exchanges answered with an ID token, and those refused.
    int tokens_issued() const;
    int tokens_refused() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moradune::testing
