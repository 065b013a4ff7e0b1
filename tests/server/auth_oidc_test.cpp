// Google sign-in on the connect page against a local OpenID provider of our own.

#include "auth_service_fixture.hpp"
#include "auth_steps.hpp"
#include "http/server.hpp"
#include "local_oidc_provider.hpp"
#include "sync_fixture.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace moradune::testing;
using moradune::server::Options;
using Json = nlohmann::json;
using Fault = LocalOidcProvider::Fault;

// Ties the service to a provider the tests own. through_provider walks the sign-in round trip and
// keeps the callback target for replay, while the provider records the last authorization, counts
// the tokens it issues and can be told to spoil them. Tests can therefore check both what the
// browser received and what the provider was asked.
class AuthOidc : public AuthServiceTest {
protected:
    void SetUp() override {
        // Google alone is configured; the Apple tests and the expected "authProviders.list" value
        // depend on that. The id and secret must equal the ones given to provider below, which is
        // already constructed when SetUp runs.
        start([this](Options& options) { options.google = {provider.issuer(), "client-1", "secret-1"}; });
    }

    std::uint16_t provider_port() const {
        const auto issuer = provider.issuer();
        return static_cast<std::uint16_t>(std::stoi(issuer.substr(issuer.rfind(':') + 1)));
    }

    // From the connect page through the provider back to our callback; answers the callback's answer.
    HttpAnswer through_provider(HttpBrowser& browser, const std::string& challenge) {
        const auto page = browser.get(connect_target(challenge));
        const auto start = link_starting_with(page.body, "/connect-desktop/start?");
        // Expectations here are non-fatal because gtest's ASSERT macros cannot be used in a
        // function that returns a value; after a failure the walk goes on.
        EXPECT_FALSE(start.empty()) << page.body;
        const auto to_provider = browser.get(start);
        EXPECT_EQ(to_provider.status, 302u);
        // The provider gets a browser of its own, on its own port. The callback must go through
        // the browser that began, since its cookies tie the answer to the start.
        const auto approved = HttpBrowser(provider_port()).get(target_of(to_provider.header("location")));
        EXPECT_EQ(approved.status, 302u) << approved.body;
        callback = target_of(approved.header("location"));
        return browser.get(callback);
    }

    // The tests rely on this address: it is looked for on the confirmation page and signed up with
    // a password in the takeover test.
    LocalOidcProvider provider{"client-1", "secret-1", {"google-sub-1", "oidc@example.com", true, "Oidc User"}};
    std::string callback;
};

TEST_F(AuthOidc, GoogleSignInRunsTheCodeFlowWithPkceAndNonceAndThenAsksToConfirm) {
    const auto challenge = new_challenge();
    SyncClient desktop(port);
    EXPECT_EQ(desktop.subscribe(1, "authProviders.list").at("value"), (Json{{"google", true}, {"apple", false}}));
    // Subscribed before the browser starts, so the test sees this one result stay null through the
    // sign-in and turn into a string after the confirmation.
    desktop.subscribe(2, "desktopAuth.getOtt", {{"challenge", challenge}});

    HttpBrowser browser(port);
    const auto back = through_provider(browser, challenge);
    const auto authorization = provider.last_authorization();
    EXPECT_EQ(authorization.at("code_challenge_method"), "S256");
    // A SHA-256 digest is 32 bytes, which unpadded base64url writes as 43 characters.
    EXPECT_EQ(authorization.at("code_challenge").size(), 43u);
    EXPECT_EQ(authorization.at("nonce").size(), 43u);
    EXPECT_EQ(authorization.at("redirect_uri"),
              "http://127.0.0.1:" + std::to_string(port) + "/connect-desktop/callback");
    EXPECT_EQ(provider.tokens_issued(), 1);  // the verifier matched the challenge

    ASSERT_EQ(back.status, 303u) << back.body;
    EXPECT_TRUE(browser.cookie("moradune_session"));
    EXPECT_EQ(back.header("location"), connect_target(challenge));
    desktop.drain();
    EXPECT_TRUE(desktop.result(2).is_null());  // not before the confirmation

    const auto asked = browser.get(back.header("location"));
    EXPECT_NE(asked.body.find("oidc@example.com"), std::string::npos);
    // The csrf value has to come from the page just fetched, and the code is derived from the
    // challenge. The confirmed result reaches the desktop over its own connection, hence the loop
    // over transitions afterwards.
    const auto done = browser.post_form("/connect-desktop/confirm", {{"challenge", challenge},
                                                                     {"provider", "google"},
                                                                     {"csrf", input_value(asked.body, "csrf")},
                                                                     {"code", shown_code(challenge)}});
    EXPECT_EQ(done.status, 303u);
    while (!desktop.result(2).is_string()) desktop.next_of_type("transition");

    const auto token = Json::parse(browser.get("/api/auth/token").body).at("token").get<std::string>();
    ASSERT_TRUE(desktop.authenticate(token));
    // Signing in through Google links no password, so "credential" is absent from the list.
    EXPECT_EQ(desktop.subscribe(3, "authProviders.linked").at("value"), Json::array({"google"}));

    // The provider's answer is good once.
    EXPECT_EQ(browser.get(callback).status, 400u);
}

TEST_F(AuthOidc, ATamperedOrMismatchedIdTokenSignsNobodyIn) {
    for (const auto fault : {Fault::bad_signature, Fault::wrong_nonce, Fault::wrong_audience, Fault::expired}) {
        provider.set_fault(fault);
        // A new browser and challenge per fault keep one round's cookies from deciding the next.
        // The faults concern the ID token, so the redirects checked in through_provider still
        // succeed.
        HttpBrowser browser(port);
        const auto back = through_provider(browser, new_challenge());
        EXPECT_EQ(back.status, 401u) << static_cast<int>(fault);
        EXPECT_NE(back.body.find("Googleでのログインを確認できませんでした。"), std::string::npos);
        EXPECT_FALSE(browser.cookie("moradune_session")) << static_cast<int>(fault);
    }
}

TEST_F(AuthOidc, TheProvidersAnswerCountsOnlyInTheBrowserThatStarted) {
    HttpBrowser starter(port);
    const auto challenge = new_challenge();
    const auto page = starter.get(connect_target(challenge));
    const auto to_provider = starter.get(link_starting_with(page.body, "/connect-desktop/start?"));
    // The walk is done by hand and stops at the approval, because through_provider would go on to
    // spend the answer in the starting browser.
    const auto approved = HttpBrowser(provider_port()).get(target_of(to_provider.header("location")));

    HttpBrowser other(port);
    other.get(connect_target(new_challenge()));  // a browser mark of its own
    EXPECT_EQ(other.get(target_of(approved.header("location"))).status, 400u);
    EXPECT_FALSE(other.cookie("moradune_session"));
    // Zero issued tokens shows that the refusal came before the code was exchanged.
    EXPECT_EQ(provider.tokens_issued(), 0);
}

TEST_F(AuthOidc, AProviderAccountDoesNotTakeOverAPasswordAccountOfTheSameAddress) {
    HttpBrowser owner(port);
    sign_up(owner, "oidc@example.com");
    HttpBrowser browser(port);
    // The provider reports the address that already has a password account. The answer is a
    // conflict without a session, not a silent link to that account.
    const auto back = through_provider(browser, new_challenge());
    EXPECT_EQ(back.status, 409u);
    EXPECT_NE(back.body.find("メールアドレスとパスワードでログインしてください。"), std::string::npos);
    EXPECT_FALSE(browser.cookie("moradune_session"));
}

TEST_F(AuthOidc, AnAnswerPostedByTheProviderComesBackAsANavigation) {
    // Apple posts from its own site; the browser's SameSite cookies come along only on the redirect.
    HttpBrowser browser(port);
    // Invented values are enough, as the post is merely turned into a redirect and not judged
    // here. The space must come out as %20 in the new query.
    const auto posted = browser.post_form("/connect-desktop/callback", {{"code", "c 1"}, {"state", "s"}},
                                          {{"Origin", "https://appleid.apple.com"}});
    EXPECT_EQ(posted.status, 303u);
    EXPECT_EQ(posted.header("location"), "/connect-desktop/callback?code=c%201&state=s");
}

TEST_F(AuthOidc, AnUnconfiguredProviderSaysSoPlainly) {
    HttpBrowser browser(port);
    const auto challenge = new_challenge();
    const auto page = browser.get(connect_target(challenge, "apple"));
    EXPECT_NE(page.body.find("Appleでのログインは、このサーバーでは設定されていません。"), std::string::npos);
    // The start address is refused too when requested directly, so the rule does not depend on
    // what the page shows.
    EXPECT_EQ(browser.get("/connect-desktop/start?challenge=" + challenge + "&provider=apple").status, 404u);
}

TEST_F(AuthOidc, AnEmailSignInNamesNoProviderItLacksAndShowsTheProgramMark) {
    HttpBrowser browser(port);
    const auto page = browser.get("/connect-desktop?challenge=" + new_challenge());
    ASSERT_EQ(page.status, 200u);
    // The text searched for leaves out the provider's name, so a notice about either provider
    // would be caught.
    EXPECT_EQ(page.body.find("このサーバーでは設定されていません"), std::string::npos);
    EXPECT_NE(page.body.find("メールアドレスとパスワードで"), std::string::npos);
    EXPECT_NE(page.body.find("<svg class=\"mark\""), std::string::npos);
}

}  // namespace
