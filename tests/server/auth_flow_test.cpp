// The desktop sign-in and the session API against the real service: a browser with a cookie
// jar on the connect page, the desktop program on the sync socket and the session API.

#include "auth_service_fixture.hpp"
#include "auth/store.hpp"
#include "auth_steps.hpp"
#include "http/server.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace moradune::testing;
using moradune::server::Options;
using moradune::server::auth::kMaxCodeFailures;
using Json = nlohmann::json;

// Drives a running service from outside, as its real clients would. A SyncClient subscribes to a
// challenge on the socket, an HttpBrowser loads the connect page for that challenge and posts its
// forms, and the one-time token then reaches the subscription, to be exchanged over HTTP for a
// session and a backend token. The forms need the csrf value of a page loaded earlier in the same
// cookie jar, so the page visit comes before the post. SetUp starts the service with default
// options before each test, and a test that needs other options calls start again.
class AuthFlow : public AuthServiceTest {
protected:
    void SetUp() override { start(); }
};

TEST_F(AuthFlow, BrowserSignInGivesTheDesktopAOneTimeTokenThenASessionThenABackendToken) {
    const auto challenge = new_challenge();
    SyncClient desktop(port);
    // A null value means that no token is there yet, and it is not an error. The subscription
    // stays open under id 1, where wait_for_token later finds the token.
    EXPECT_TRUE(desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}}).at("value").is_null());

    HttpBrowser browser(port);
    const auto page = browser.get(connect_target(challenge));
    ASSERT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("デスクトップアプリにログイン"), std::string::npos);
    // With default-src 'none' a browser loads only what the policy names elsewhere, and the next
    // check holds the page to having no script at all.
    EXPECT_NE(page.header("content-security-policy").find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    EXPECT_NE(page.body.find("Googleでのログインは、このサーバーでは設定されていません。"), std::string::npos);

    const auto signed_up = post_password(browser, input_value(page.body, "csrf"), challenge, "sign-up",
                                         "new@example.com", "correct horse");
    // Signing up is not the end of the flow: the challenge completes only with confirm_challenge
    // below, whose redirect leads to the done page.
    ASSERT_EQ(signed_up.status, 303u) << signed_up.body;
    const auto cookies = signed_up.all("set-cookie");
    ASSERT_EQ(cookies.size(), 2u);  // the session and the device mark
    for (const auto& cookie : cookies) {
        // The search is for the exact text, so the two attributes must stand next to each other in
        // this order.
        EXPECT_NE(cookie.find("HttpOnly; SameSite=Lax"), std::string::npos);
        EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // loopback speaks plain HTTP
    }
    const auto confirmed = confirm_challenge(browser, challenge);
    ASSERT_EQ(confirmed.status, 303u) << confirmed.body;
    EXPECT_EQ(confirmed.header("location"), "/connect-desktop/done");

    const auto ott = wait_for_token(desktop, 1);
    // A separate cookie jar, so the session cookie it holds after the exchange can come only from
    // the one-time token and not from the browser's sign-up.
    HttpBrowser shell(port);
    const auto verified = shell.post_json("/api/auth/one-time-token/verify", Json{{"token", ott}}.dump());
    ASSERT_EQ(verified.status, 200u) << verified.body;
    EXPECT_EQ(Json::parse(verified.body).at("user").at("email"), "new@example.com");
    EXPECT_TRUE(shell.cookie("moradune_session"));
    EXPECT_EQ(desktop.mutation("desktopAuth.consume", {{"challenge", challenge}}).at("ok"), true);

    const auto session = shell.get("/api/auth/session?fresh=1");
    EXPECT_EQ(session.header("cache-control"), "no-store");
    const auto user = Json::parse(session.body).at("user");
    EXPECT_EQ(user.at("email"), "new@example.com");
    const auto token = Json::parse(shell.get("/api/auth/token").body);
    EXPECT_GT(token.at("expiresAt").get<std::int64_t>(), 0);
    ASSERT_TRUE(desktop.authenticate(token.at("token").get<std::string>()));
    // The whole list is compared: an account made with a password has that one way in and no other
    // provider.
    EXPECT_EQ(desktop.subscribe(2, "authProviders.linked").at("value"), Json::array({"credential"}));

    // The same one-time token a second time, and one that was never issued.
    for (const auto& replay : {ott, std::string(43, 'x')}) {
        // Each try uses a new browser without cookies, so the session that the shell already holds
        // cannot influence the answer.
        const auto refused =
            HttpBrowser(port).post_json("/api/auth/one-time-token/verify", Json{{"token", replay}}.dump());
        EXPECT_EQ(refused.status, 401u);
        EXPECT_FALSE(Json::parse(refused.body).at("message").get<std::string>().empty());
    }

    EXPECT_EQ(shell.post_json("/api/auth/sign-out", "{}").status, 200u);
    EXPECT_FALSE(shell.cookie("moradune_session"));
    // Without a session this endpoint answers with JSON null, whereas the token endpoint below
    // answers 401. Clients have to handle the two differently.
    EXPECT_TRUE(Json::parse(shell.get("/api/auth/session").body).is_null());
    EXPECT_EQ(shell.get("/api/auth/token").status, 401u);
}

TEST_F(AuthFlow, AnExpiredOneTimeTokenIsRefused) {
    const auto challenge = new_challenge();
    HttpBrowser browser(port);
    // No confirm_challenge call follows, yet a token arrives: submit_password takes the challenge
    // through the code step as well as the password form.
    ASSERT_EQ(submit_password(browser, challenge, "sign-up", "late@example.com", "correct horse").status, 303u);
    SyncClient desktop(port);
    desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}});
    // The token has to be in hand before the completion time is moved, because the test is about a
    // token that was issued properly and then grew old.
    const auto ott = wait_for_token(desktop, 1);
    service->data().leased([](moradune::server::storage::Database& db) {
        // Five minutes are 300000 ms, so 300001 puts the completion just past them without any
        // waiting. The statement has no WHERE clause and is right only while this test makes a
        // single challenge.
        db.execute("UPDATE auth_challenges SET completed_at = completed_at - 300001");
    });
    EXPECT_EQ(HttpBrowser(port).post_json("/api/auth/one-time-token/verify", Json{{"token", ott}}.dump()).status, 401u);
}

TEST_F(AuthFlow, AMalformedChallengeGetsAClearErrorPage) {
    HttpBrowser browser(port);
    // The targets fail in different ways: parameters left out, a wrong length, %2B which decodes
    // to a plus sign that base64url does not have, encoded markup, an unknown provider, and %zz,
    // which is no valid percent escape.
    for (const auto* target :
         {"/connect-desktop", "/connect-desktop?challenge=short&provider=google",
          "/connect-desktop?challenge=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&provider=google",
          "/connect-desktop?challenge=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa%2B&provider=google",
          "/connect-desktop?challenge=%3Cscript%3E&provider=google",
          "/connect-desktop?challenge=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&provider=evil",
          "/connect-desktop?challenge=%zz"}) {
        const auto page = browser.get(target);
        EXPECT_EQ(page.status, 400u) << target;
        EXPECT_NE(page.body.find("このリンクは正しくありません。"), std::string::npos) << target;
        // One target carries an encoded script tag, so this also shows that the error page does
        // not repeat the parameter as markup.
        EXPECT_EQ(page.body.find("<script"), std::string::npos) << target;
    }
    SyncClient desktop(port);
    // On the socket the same mistake comes back as an error on the subscription, with a text that
    // clients can show or match.
    const auto answer = desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", "short"}});
    EXPECT_EQ(answer.at("error").at("message"), "challenge must be 43 base64url characters");
}

TEST_F(AuthFlow, ASignedInBrowserCompletesAChallengeOnlyAfterAConfirmationWithItsToken) {
    HttpBrowser browser(port);
    sign_up(browser, "owner@example.com");
    const auto challenge = new_challenge();
    SyncClient desktop(port);
    desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}});

    const auto page = browser.get(connect_target(challenge));
    ASSERT_EQ(page.status, 200u);
    // The question names the account that is signed in, so the user can see whose session the
    // desktop program would get.
    EXPECT_NE(page.body.find("owner@example.com"), std::string::npos);
    const auto csrf = input_value(page.body, "csrf");
    // With an empty value the first refusal below and the final success would send the same form,
    // so the test cannot go on without one.
    ASSERT_FALSE(csrf.empty());

    // Challenge and code are right in every call. Only the browser, the csrf token and the origin
    // vary, so each refusal below can be traced to the one that was changed.
    const auto confirm = [&](HttpBrowser& who, const std::string& token, const std::string& origin) {
        return who.post_form(
            "/connect-desktop/confirm",
            {{"challenge", challenge}, {"provider", "google"}, {"csrf", token}, {"code", shown_code(challenge)}},
            {{"Origin", origin}});
    };
    HttpBrowser stranger(port);
    EXPECT_EQ(confirm(browser, "", own_origin()).status, 403u);
    EXPECT_EQ(confirm(browser, csrf + "x", own_origin()).status, 403u);
    EXPECT_EQ(confirm(browser, csrf, "https://evil.example").status, 403u);
    EXPECT_EQ(confirm(stranger, csrf, own_origin()).status, 303u);  // back to the sign-in form
    // Reads what the socket has received so far. Without it the null below could be just the old
    // result from before the attempts.
    desktop.drain();
    EXPECT_TRUE(desktop.result(1).is_null());

    const auto done = confirm(browser, csrf, own_origin());
    EXPECT_EQ(done.status, 303u);
    EXPECT_EQ(done.header("location"), "/connect-desktop/done");
    EXPECT_FALSE(wait_for_token(desktop, 1).empty());
    EXPECT_EQ(confirm(browser, csrf, own_origin()).status, 410u);  // single use

    // Another account: the browser's session goes, the sign-in form comes.
    const auto next = new_challenge();
    // The page is loaded again for the new challenge because the switch form needs a csrf value of
    // its own.
    const auto asked = browser.get(connect_target(next));
    const auto switched =
        browser.post_form("/connect-desktop/switch-account",
                          {{"challenge", next}, {"provider", "google"}, {"csrf", input_value(asked.body, "csrf")}},
                          {{"Origin", own_origin()}});
    EXPECT_EQ(switched.status, 303u);
    EXPECT_FALSE(browser.cookie("moradune_session"));
    // The redirect must lead to the form with the offer to create an account, which shows that the
    // browser now counts as signed out.
    EXPECT_NE(browser.get(target_of(switched.header("location"))).body.find("アカウントを作成"), std::string::npos);
}

// The link of someone else's program, opened by a browser that is not signed in: signing in
// there hands nothing over until the code on that program's screen is typed, and guessing it
// ends the challenge.
TEST_F(AuthFlow, ASignInFromALinkSentBySomeoneElseCompletesNothingWithoutTheProgramsCode) {
    HttpBrowser owner(port);
    // Creates the account in one browser, so that the victim's browser below starts without a
    // session and has to sign in with the password.
    sign_up(owner, "victim@example.com");
    const auto challenge = new_challenge();
    SyncClient attackers_program(port);
    attackers_program.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}});
    // Ties the helper to the service: shown_code must give the very code that the program
    // receives, or the tests that type it would prove nothing.
    EXPECT_EQ(attackers_program.subscribe(2, "desktopAuth.code", {{"challenge", challenge}}).at("value"),
              shown_code(challenge));

    HttpBrowser victim(port);
    const auto page = victim.get(connect_target(challenge));
    const auto signed_in = post_password(victim, input_value(page.body, "csrf"), challenge, "sign-in",
                                         "victim@example.com", "correct horse");
    ASSERT_EQ(signed_in.status, 303u);
    EXPECT_EQ(signed_in.header("location"), connect_target(challenge));  // to the code, not to the end
    const auto asked = victim.get(connect_target(challenge));
    EXPECT_NE(asked.body.find("name=\"code\""), std::string::npos);

    std::string wrong = shown_code(challenge);
    // Changes the first character only, and always to a different one: A becomes B, anything else
    // becomes A. The code keeps its length and dash and is still wrong.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    // Counts from 1 and so makes one failure fewer than the limit. Were the limit 5, attempts 1 to
    // 4 would answer 400 and the fifth, after the loop, would end the challenge with 410.
    for (int attempt = 1; attempt < kMaxCodeFailures; ++attempt) {
        const auto refused = confirm_challenge(victim, challenge, wrong);
        EXPECT_EQ(refused.status, 400u);
        EXPECT_NE(refused.body.find("コードが違います。"), std::string::npos);
    }
    const auto ended = confirm_challenge(victim, challenge, wrong);
    EXPECT_EQ(ended.status, 410u);
    // Over for good: not even the right code completes it now.
    EXPECT_EQ(confirm_challenge(victim, challenge).status, 410u);
    attackers_program.drain();
    EXPECT_TRUE(attackers_program.result(1).is_null());

    // The owner's own program shows its code; typed as shown (any case, spaces), it completes.
    const auto own = new_challenge();
    SyncClient program(port);
    program.subscribe(1, "desktopAuth.getOtt", {{"challenge", own}});
    std::string typed = shown_code(own);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and char may be signed.
    for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A code of the form AB-CD would be typed as ab cd. The code must contain a dash: without one,
    // find returns npos and replace throws.
    typed.replace(typed.find('-'), 1, " ");
    const auto done = confirm_challenge(owner, own, typed);
    EXPECT_EQ(done.status, 303u);
    EXPECT_EQ(done.header("location"), "/connect-desktop/done");
    EXPECT_FALSE(wait_for_token(program, 1).empty());
}

TEST_F(AuthFlow, WrongPasswordsAreThrottledPerAccountAndPerAddress) {
    HttpBrowser owner(port);
    sign_up(owner, "target@example.com");
    HttpBrowser attacker(port);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new challenge for each guess keeps the limit per challenge out of play, so what fills
        // up is the count of failed passwords.
        const auto refused = submit_password(attacker, new_challenge(), "sign-in", "target@example.com", "wrong guess");
        EXPECT_EQ(refused.status, 401u);
        EXPECT_NE(refused.body.find("メールアドレスかパスワードが違います。"), std::string::npos);
    }
    // The password is right this time. The 429 shows that a held account is refused even then, so
    // the answer tells a guesser nothing about the password.
    const auto throttled = submit_password(attacker, new_challenge(), "sign-in", "target@example.com", "correct horse");
    EXPECT_EQ(throttled.status, 429u);
    EXPECT_NE(throttled.body.find("ログインの試行が多すぎます。"), std::string::npos);

    // Fifteen more failures on other accounts fill the window of this client's address too.
    HttpBrowser other(port);
    sign_up(other, "bystander@example.com");
    for (int attempt = 0; attempt < 15; ++attempt) {
        // Every name is new, so no single account collects failures. With the five from above the
        // address reaches twenty.
        submit_password(attacker, new_challenge(), "sign-in", "nobody" + std::to_string(attempt) + "@example.com", "x");
    }
    // This account has had no failed sign-in, so only the count for the address can be the reason
    // for the refusal.
    EXPECT_EQ(submit_password(attacker, new_challenge(), "sign-in", "bystander@example.com", "correct horse").status,
              429u);
}

TEST_F(AuthFlow, SignUpRefusesATakenAddressAndAShortPassword) {
    HttpBrowser first(port);
    sign_up(first, "taken@example.com");
    HttpBrowser second(port);
    // The password is long enough and the address differs from the registered one only in case, so
    // the conflict shows that case is ignored when addresses are compared.
    const auto taken = submit_password(second, new_challenge(), "sign-up", "TAKEN@example.com", "another horse");
    EXPECT_EQ(taken.status, 409u);
    EXPECT_NE(taken.body.find("このメールアドレスはすでに登録されています。"), std::string::npos);
    // Seven characters, one below the minimum of eight that the message names.
    const auto short_password = submit_password(second, new_challenge(), "sign-up", "fresh@example.com", "1234567");
    EXPECT_EQ(short_password.status, 400u);
    EXPECT_NE(short_password.body.find("8文字以上"), std::string::npos);
    // The form comes back with the address filled in, so the user has to correct only the
    // password.
    EXPECT_NE(short_password.body.find("value=\"fresh@example.com\""), std::string::npos);
    EXPECT_FALSE(second.cookie("moradune_session"));
}

TEST_F(AuthFlow, AForeignHostIsRefusedEverywhere) {
    for (const auto* target : {"/healthz", "/api/auth/session", "/connect-desktop?challenge=x"}) {
        // The second argument is the name sent as Host, while the connection still goes to this
        // service. The last target has a malformed challenge, which would give 400 under an
        // accepted name, so the 421 shows that the host is checked first.
        EXPECT_EQ(HttpBrowser(port, "evil.example").get(target).status, 421u) << target;
        EXPECT_EQ(HttpBrowser(port, "evil.example:" + std::to_string(port)).get(target).status, 421u) << target;
    }
    EXPECT_EQ(HttpBrowser(port, "localhost:" + std::to_string(port)).get("/healthz").status, 200u);
    EXPECT_EQ(HttpBrowser(port, "[::1]:" + std::to_string(port)).get("/healthz").status, 200u);
    // The upgrade request is complete, so the foreign name is the only ground for refusing it, and
    // the refusal arrives as a plain HTTP answer before any socket opens.
    const auto upgrade = HttpBrowser(port, "evil.example")
                             .get("/api/sync", {{"Connection", "Upgrade"},
                                                {"Upgrade", "websocket"},
                                                {"Sec-WebSocket-Version", "13"},
                                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(upgrade.status, 421u);

    // Starts the service anew with a public name. The clients below are created after this and
    // take the port as it then stands.
    start([](Options& options) { options.publicHosts = {"plan.example.com"}; });
    EXPECT_EQ(HttpBrowser(port, "plan.example.com").get("/healthz").status, 200u);
    const auto page = HttpBrowser(port, "plan.example.com").get(connect_target(new_challenge()));
    // The loopback cookies in the first test carry no Secure. Here the public name alone brings it
    // in, although the client connects the same way.
    EXPECT_NE(page.header("set-cookie").find("; Secure"), std::string::npos);  // served behind TLS
}

TEST_F(AuthFlow, CorsLetsTheDesktopDocumentsInAndNobodyElse) {
    HttpBrowser client(port);
    // A browser sends this OPTIONS request by itself before a cross-origin POST with a JSON body,
    // and makes the real request only if the answer permits it.
    const auto preflight = [&](const std::string& origin) {
        return client.request("OPTIONS", "/api/auth/one-time-token/verify", "",
                              {{"Origin", origin},
                               {"Access-Control-Request-Method", "POST"},
                               {"Access-Control-Request-Headers", "content-type"}});
    };
    const auto allowed = preflight("moradune://app");
    EXPECT_EQ(allowed.status, 204u);
    EXPECT_EQ(allowed.header("access-control-allow-origin"), "moradune://app");
    // Needed for requests that carry cookies. Browsers then also insist on the exact origin in the
    // header above and do not accept a wildcard.
    EXPECT_EQ(allowed.header("access-control-allow-credentials"), "true");
    EXPECT_NE(allowed.header("access-control-allow-methods").find("POST"), std::string::npos);
    EXPECT_NE(allowed.header("access-control-allow-headers").find("Content-Type"), std::string::npos);

    const auto refused = preflight("https://evil.example");
    EXPECT_EQ(refused.status, 403u);
    EXPECT_TRUE(refused.header("access-control-allow-origin").empty());

    EXPECT_EQ(client.get("/api/auth/session", {{"Origin", "moradune://app"}}).header("access-control-allow-origin"),
              "moradune://app");
    // Without the header a browser keeps the answer from the foreign page, so this read is held
    // back on the browser's side.
    EXPECT_TRUE(client.get("/api/auth/session", {{"Origin", "https://evil.example"}})
                    .header("access-control-allow-origin")
                    .empty());
    // A missing header only hides an answer and does not stop a request from taking effect, so a
    // foreign POST has to be refused by the service itself.
    const auto foreign_post =
        client.post_json("/api/auth/one-time-token/verify", R"({"token":"x"})", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(foreign_post.status, 403u);
    // The origin is accepted here and the JSON is cut short, so the 400 comes from reading the
    // body.
    EXPECT_EQ(client.post_json("/api/auth/one-time-token/verify", "[1", {{"Origin", "moradune://app"}}).status, 400u);
}

TEST_F(AuthFlow, DeletingTheAccountStopsItsTokenAtOnce) {
    HttpBrowser browser(port);
    const auto user = sign_up(browser, "leaving@example.com");
    SyncClient connected(port);
    ASSERT_TRUE(connected.authenticate(user.backend_token));

    // The deletion goes through a second connection, so whatever the first one hears afterwards
    // was sent to it without a request.
    SyncClient caller(port);
    ASSERT_TRUE(caller.authenticate(user.backend_token));
    EXPECT_EQ(caller.action("account.deleteAccount", Json::object()).at("ok"), true);

    EXPECT_FALSE(connected.next_of_type("auth").at("authenticated").get<bool>());
    EXPECT_FALSE(SyncClient(port).authenticate(user.backend_token));
    EXPECT_TRUE(Json::parse(browser.get("/api/auth/session").body).is_null());
    EXPECT_EQ(browser.get("/api/auth/token").status, 401u);
    const auto count = service->data().leased([](moradune::server::storage::Database& db) {
        moradune::server::storage::Statement rows(db,
                                                  "SELECT (SELECT count(*) FROM users) + "
                                                  "(SELECT count(*) FROM auth_sessions) + "
                                                  "(SELECT count(*) FROM auth_credentials)");
        // The statement has to be stepped to its one row before the column can be read.
        rows.step();
        return rows.column_int64(0);
    });
    EXPECT_EQ(count, 0);
}

}  // namespace
