// What the desktop sign-in promises, against the real service: challenges of one form only,
// used once and for five minutes; one-time tokens spent once; backend tokens that die with
// their session and cannot be made or altered by anyone else; password guesses throttled;
// foreign pages and names refused. The authentication service's clock is in the test's hands.

#include "auth/backend_token.hpp"
#include "auth/encoding.hpp"
#include "auth/store.hpp"
#include "auth/throttle.hpp"
#include "auth_service_fixture.hpp"
#include "auth_steps.hpp"
#include "http/server.hpp"
#include "storage/database.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace moradune::testing;
using namespace moradune::server::auth;
using moradune::server::Options;
using moradune::server::ServerExtensions;
using Json = nlohmann::json;

// Checks limits by pairing what must work with the nearest thing that must not, and then looks
// whether the refused attempts changed anything. The fixture gives the service a clock that adds
// shift_ms to the system time, so tests step over lifetimes and waiting times at once. Its helpers
// exchange a one-time token, try a backend token on a new connection, and sign any header and
// claims with the service's stored key, which gives tokens whose signature is right and whose
// content is not.
constexpr const char* kBadChallenge = "challenge must be 43 base64url characters";
constexpr const char* kBadLink = "このリンクは正しくありません。";
// Goes with status 410, for a well-formed challenge that has been completed or has run out. The
// text above goes with status 400, for one that was never valid.
constexpr const char* kUsedLink = "このリンクは使えません";

class AuthGuarantees : public AuthServiceTest {
protected:
    void SetUp() override {
        ServerExtensions extensions;
        // The function captures the fixture, so the service must not call it after the fixture is
        // gone. It reads shift_ms on every call, so a shift takes effect without a restart.
        extensions.auth_clock = [this] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + shift_ms.load();
        };
        start({}, std::move(extensions));
    }

    // Moves the authentication service's clock this far from the system's.
    void shift_clock(std::int64_t ms) { shift_ms = ms; }

    // Each call uses a new browser with an empty cookie jar, so the answer depends only on the
    // token and the headers given.
    HttpAnswer verify(const std::string& ott, const HttpBrowser::Headers& headers = {}) {
        return HttpBrowser(port).post_json("/api/auth/one-time-token/verify", Json{{"token", ott}}.dump(), headers);
    }

    // Opens a connection of its own for each try, so one result cannot colour the next and no
    // connection used elsewhere in the test changes its state.
    bool accepted(const std::string& token) { return SyncClient(port).authenticate(token); }

    // The service's signing key as it keeps it with the data.
    std::string stored_key() {
        // value throws if the entry is missing, so a test fails here and does not go on with an
        // empty key.
        return service->data().leased(
            [](moradune::server::storage::Database& db) { return db.meta("auth.signing_key").value(); });
    }

    // A token signed with the service's own key, header and claims as given.
    std::string signed_with_service_key(const std::string& header, const std::string& claims) {
        // The signature covers the two encoded parts with the dot between them, as in a JWT, and
        // is then appended as the third part. Neither text is checked, so callers can sign claims
        // that the service would never issue.
        const auto input = base64url_encode(header) + "." + base64url_encode(claims);
        return input + "." + base64url_encode(SigningKey::from_stored(stored_key())->sign(input));
    }

    // Atomic because the test writes it while the service may be reading the clock on another
    // thread. It holds an absolute offset: a second shift replaces the first and does not add to
    // it, and 0 returns to the system time.
    std::atomic<std::int64_t> shift_ms{0};
};

Json claims_of(const std::string& token) {
    // Takes the text between the first and the last dot. In aaa.bbb.cc the dots are at 3 and 7, so
    // three characters are read from position 4. The signature is not looked at.
    const auto first = token.find('.');
    return Json::parse(base64url_decode(token.substr(first + 1, token.rfind('.') - first - 1)).value());
}

TEST_F(AuthGuarantees, OnlyChallengesOf43Base64urlCharactersAreTakenByThePageAndTheFunctions) {
    // One character short, so that adding a single forbidden one gives the right length and leaves
    // only the character itself to object to.
    const std::string a42(42, 'a');
    // The accented letter takes two bytes in UTF-8. After 41 letters it makes 43 bytes but 42
    // characters, and after 42 letters 43 characters but 44 bytes, so counting either way must not
    // let it through. The final newline catches a pattern whose end anchor tolerates one.
    for (const auto& bad :
         {a42, std::string(44, 'a'), a42 + "=", a42 + "+", a42 + "/", a42 + ".", a42 + " ", std::string(a42 + '\0'),
          std::string(41, 'a') + "é", a42 + "é", std::string(), std::string(43, 'a') + "\n"}) {
        const auto page = HttpBrowser(port).get(connect_target(bad));
        EXPECT_EQ(page.status, 400u) << bad;
        EXPECT_NE(page.body.find(kBadLink), std::string::npos) << bad;
        SyncClient desktop(port);
        EXPECT_EQ(desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", bad}}).at("error").at("message"),
                  kBadChallenge)
            << bad;
        // Consuming checks the form as well. A well-formed challenge that nobody completed is
        // consumed without an error, as the loop below shows.
        const auto consumed = desktop.mutation("desktopAuth.consume", {{"challenge", bad}});
        EXPECT_EQ(consumed.at("ok"), false) << bad;
        EXPECT_EQ(consumed.at("error").at("message"), kBadChallenge) << bad;
    }
    // The second is 21 dashes and 22 underscores, the two signs that base64url has in place of
    // plus and slash. The third is 26 capitals and the 17 letters from a to q. Both come to 43.
    for (const auto& good : {new_challenge(), std::string(21, '-') + std::string(22, '_'),
                             std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq")}) {
        EXPECT_EQ(HttpBrowser(port).get(connect_target(good)).status, 200u) << good;
        SyncClient desktop(port);
        EXPECT_TRUE(desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", good}}).at("value").is_null()) << good;
        EXPECT_EQ(desktop.mutation("desktopAuth.consume", {{"challenge", good}}).at("ok"), true) << good;
    }
}

TEST_F(AuthGuarantees, AChallengeGivesOneTokenOnceAndTheTokenOpensOneSession) {
    const auto challenge = new_challenge();
    SyncClient desktop(port);
    desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}});
    HttpBrowser browser(port);
    ASSERT_EQ(submit_password(browser, challenge, "sign-up", "once@example.com", "correct horse").status, 303u);
    const auto ott = wait_for_token(desktop, 1);

    // Exchanged from several places at once: one of them gets the session.
    std::vector<std::future<unsigned>> exchanges;
    // The async policy gives every exchange its own thread. The default policy may put the call
    // off until get, and the exchanges would then run one after another. The tasks refer to ott,
    // which outlives them because every future is read below.
    for (int i = 0; i < 6; ++i) {
        exchanges.push_back(std::async(std::launch::async, [&] { return verify(ott).status; }));
    }
    int sessions = 0;
    for (auto& exchange : exchanges) {
        const auto status = exchange.get();
        EXPECT_TRUE(status == 200u || status == 401u) << status;
        // The comparison counts as 1 or 0, so the sum is the number of exchanges that opened a
        // session.
        sessions += status == 200u;
    }
    EXPECT_EQ(sessions, 1);

    // Spent: the watcher sees it go, a new one gets nothing, and nobody can complete it again.
    while (!desktop.result(1).is_null()) desktop.next_of_type("transition");
    // A connection that was not there when the token was shown, to see that a new subscription
    // cannot bring a spent one back.
    SyncClient late(port);
    EXPECT_TRUE(late.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}}).at("value").is_null());
    HttpBrowser other(port);
    // The csrf value comes from the page of another challenge, because the used one no longer
    // shows a form. It belongs to the browser and not to the challenge, so the post gets past that
    // check and fails with 410 and not 403.
    const auto form = other.get(connect_target(new_challenge()));
    const auto again = post_password(other, input_value(form.body, "csrf"), challenge, "sign-up", "again@example.com",
                                     "correct horse");
    EXPECT_EQ(again.status, 410u);
    EXPECT_NE(again.body.find(kUsedLink), std::string::npos);
    // A subscription opened after the token was spent must stay null through the refused sign-up
    // too, so everything received is read before looking.
    late.drain();
    EXPECT_TRUE(late.result(1).is_null());

    // Consumed before it was exchanged: the token is spent all the same.
    const auto second = new_challenge();
    desktop.subscribe(2, "desktopAuth.getOtt", {{"challenge", second}});
    HttpBrowser fresh(port);
    // Signs in to the account made above with a different challenge, which shows that spending the
    // first one did not affect the account.
    ASSERT_EQ(submit_password(fresh, second, "sign-in", "once@example.com", "correct horse").status, 303u);
    const auto unexchanged = wait_for_token(desktop, 2);
    EXPECT_EQ(desktop.mutation("desktopAuth.consume", {{"challenge", second}}).at("ok"), true);
    EXPECT_TRUE(late.subscribe(2, "desktopAuth.getOtt", {{"challenge", second}}).at("value").is_null());
    EXPECT_EQ(verify(unexchanged).status, 401u);
}

TEST_F(AuthGuarantees, AChallengeCanBeCompletedOnlyWithinFiveMinutesOfThePagesFirstSightOfIt) {
    HttpBrowser owner(port);
    sign_up(owner, "owner@example.com");
    // Two challenges, because there are two ways to complete one: with a password on the form, or
    // by confirmation in a browser that is already signed in. Both must respect the same limit.
    const auto by_password = new_challenge();
    const auto by_confirmation = new_challenge();
    SyncClient desktop(port);
    desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", by_password}});
    desktop.subscribe(2, "desktopAuth.getOtt", {{"challenge", by_confirmation}});

    HttpBrowser newcomer(port);
    // This visit and the next are the first sight of each challenge, and the five minutes run from
    // here. Both forms are kept for posting later, when the page no longer hands them out.
    const auto form = newcomer.get(connect_target(by_password));
    const auto question = owner.get(connect_target(by_confirmation));
    // One second before the end. The shift comes on top of the time that really passes, so this
    // second is also what the test has to reach the page again.
    shift_clock(kChallengeLifetimeMs - 1000);
    EXPECT_EQ(newcomer.get(connect_target(by_password)).status, 200u);  // a second sight starts nothing anew
    // Exactly the lifetime, plus the moments since the first visit, so the limit has been reached
    // for both challenges.
    shift_clock(kChallengeLifetimeMs);

    const auto signed_up = post_password(newcomer, input_value(form.body, "csrf"), by_password, "sign-up",
                                         "late@example.com", "correct horse");
    EXPECT_EQ(signed_up.status, 410u);
    EXPECT_NE(signed_up.body.find(kUsedLink), std::string::npos);
    // Posted by hand with the csrf value from the earlier visit, since loading the page now
    // answers 410 and gives none. With csrf, code and origin all right, only the age is left as a
    // reason to refuse.
    const auto confirmed = owner.post_form("/connect-desktop/confirm",
                                           {{"challenge", by_confirmation},
                                            {"provider", "google"},
                                            {"csrf", input_value(question.body, "csrf")},
                                            {"code", shown_code(by_confirmation)}},
                                           {{"Origin", own_origin()}});
    EXPECT_EQ(confirmed.status, 410u);
    EXPECT_EQ(owner.get(connect_target(by_confirmation)).status, 410u);
    // Both refused posts could have left a token behind, so all messages are read before the two
    // results are checked.
    desktop.drain();
    EXPECT_TRUE(desktop.result(1).is_null());
    EXPECT_TRUE(desktop.result(2).is_null());
}

TEST_F(AuthGuarantees, AnotherUserCanNeitherTakeOverNorTellApartTheFirstUsersChallenge) {
    HttpBrowser first(port);
    sign_up(first, "first@example.com");
    HttpBrowser second(port);
    // Keeps the second account's backend token, which is used further down to ask about the first
    // user's challenge as a signed-in user.
    const auto intruder = sign_up(second, "second@example.com");

    const auto challenge = new_challenge();
    SyncClient desktop(port);
    desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}});
    const auto asked = first.get(connect_target(challenge));
    ASSERT_EQ(first
                  .post_form("/connect-desktop/confirm",
                             {{"challenge", challenge},
                              {"provider", "google"},
                              {"csrf", input_value(asked.body, "csrf")},
                              {"code", shown_code(challenge)}},
                             {{"Origin", own_origin()}})
                  .status,
              303u);

    // The second user's browser, signed in or signing in, cannot put itself behind the challenge.
    EXPECT_EQ(second.get(connect_target(challenge)).status, 410u);
    // The second user needs a csrf value valid for that browser, and the completed challenge shows
    // no form, so it is taken from the question for a new one. Even with the right code the post
    // must then fail on the challenge alone.
    const auto own_question = second.get(connect_target(new_challenge()));
    EXPECT_EQ(second
                  .post_form("/connect-desktop/confirm",
                             {{"challenge", challenge},
                              {"provider", "google"},
                              {"csrf", input_value(own_question.body, "csrf")},
                              {"code", shown_code(challenge)}},
                             {{"Origin", own_origin()}})
                  .status,
              410u);
    // The other way in: a browser without a session that signs in with the second user's right
    // password and names the first user's challenge.
    HttpBrowser third(port);
    const auto form = third.get(connect_target(new_challenge()));
    EXPECT_EQ(post_password(third, input_value(form.body, "csrf"), challenge, "sign-in", "second@example.com",
                            "correct horse")
                  .status,
              410u);

    // The token is fetched only after the attempts above, so the address checked below shows that
    // none of them changed whom the challenge stands for.
    const auto ott = wait_for_token(desktop, 1);
    HttpBrowser shell(port);
    const auto verified = shell.post_json("/api/auth/one-time-token/verify", Json{{"token", ott}}.dump());
    ASSERT_EQ(verified.status, 200u);
    EXPECT_EQ(Json::parse(verified.body).at("user").at("email"), "first@example.com");
    EXPECT_EQ(desktop.mutation("desktopAuth.consume", {{"challenge", challenge}}).at("ok"), true);

    // Afterwards the challenge and its token answer the second user as unknown ones do.
    SyncClient other(port);
    ASSERT_TRUE(other.authenticate(intruder.backend_token));
    const auto unknown = new_challenge();
    // The two answers are compared with each other and not with a fixed text. What counts is that
    // a used challenge cannot be told from one nobody has seen, whatever the answer looks like.
    EXPECT_EQ(other.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}}).at("value"),
              other.subscribe(2, "desktopAuth.getOtt", {{"challenge", unknown}}).at("value"));
    const auto spend_first = other.mutation("desktopAuth.consume", {{"challenge", challenge}});
    const auto spend_unknown = other.mutation("desktopAuth.consume", {{"challenge", unknown}});
    EXPECT_EQ(spend_first.at("ok"), spend_unknown.at("ok"));
    EXPECT_EQ(spend_first.at("value"), spend_unknown.at("value"));
    // The same comparison for tokens: a spent one and an invented one must give the same status
    // and the same body, to the last character.
    const auto replayed = verify(ott);
    const auto made_up = verify(std::string(43, 'x'));
    EXPECT_EQ(replayed.status, made_up.status);
    EXPECT_EQ(replayed.body, made_up.body);

    // And the first user's desktop session is untouched.
    EXPECT_EQ(Json::parse(shell.get("/api/auth/session").body).at("user").at("email"), "first@example.com");
    EXPECT_TRUE(accepted(Json::parse(shell.get("/api/auth/token").body).at("token").get<std::string>()));
}

TEST_F(AuthGuarantees, ABackendTokenIsRefusedOnceItsSessionHasEndedAndOnlyThatSessionsTokens) {
    HttpBrowser desktop_shell(port);
    const auto user = sign_up(desktop_shell, "two@example.com");
    HttpBrowser phone(port);
    // The same account signs in from a second browser and so has two sessions, of which only one
    // is ended below.
    ASSERT_EQ(submit_password(phone, new_challenge(), "sign-in", "two@example.com", "correct horse").status, 303u);
    const auto phone_token = Json::parse(phone.get("/api/auth/token").body).at("token").get<std::string>();
    ASSERT_TRUE(accepted(user.backend_token));
    // Connections already authenticated with each session's token.
    SyncClient desktop_connection(port);
    ASSERT_TRUE(desktop_connection.authenticate(user.backend_token));
    // The open subscription is there to be cut off later: a connection that has lost its session
    // must stop receiving its queries and not only be refused new calls.
    desktop_connection.subscribe(1, "tasks.list");
    SyncClient phone_connection(port);
    ASSERT_TRUE(phone_connection.authenticate(phone_token));
    phone_connection.subscribe(1, "tasks.list");

    // Signs out over HTTP, while the connections it affects are on the socket. The end of a
    // session therefore has to reach connections that sent nothing.
    ASSERT_EQ(desktop_shell.post_json("/api/auth/sign-out", "{}").status, 200u);
    EXPECT_FALSE(accepted(user.backend_token));
    EXPECT_TRUE(accepted(phone_token));

    // The signed-out session's connection stops being served; the other session's goes on.
    const Json lost = desktop_connection.next_of_type("auth");
    EXPECT_FALSE(lost.at("authenticated").get<bool>());
    EXPECT_EQ(lost.at("message"), "Not authenticated: the session has ended");
    ASSERT_TRUE(desktop_connection.query_error(1));
    // Calls on the connection get the short text, and the longer one with the reason comes just
    // once, in the auth message.
    EXPECT_EQ(desktop_connection.mutation("tasks.create", {{"title", "after"}}).at("error").at("message"),
              "Not authenticated");
    EXPECT_TRUE(phone_connection.mutation("tasks.create", {{"title", "still mine"}}).contains("value"));
}

TEST_F(AuthGuarantees, AConnectionOfADeletedAccountIsServedNothingMore) {
    HttpBrowser browser(port);
    const auto user = sign_up(browser, "gone@example.com");
    SyncClient connected(port);
    ASSERT_TRUE(connected.authenticate(user.backend_token));
    // Shows that the query was being served before the deletion, so the error checked below is a
    // change and not how it began.
    EXPECT_TRUE(connected.subscribe(1, "tasks.list").at("value").is_array());

    SyncClient caller(port);
    ASSERT_TRUE(caller.authenticate(user.backend_token));
    // Runs on the other connection, so the first one learns of it only if the service tells it.
    ASSERT_EQ(caller.action("account.deleteAccount", Json::object()).at("ok"), true);

    EXPECT_FALSE(connected.next_of_type("auth").at("authenticated").get<bool>());
    ASSERT_TRUE(connected.query_error(1));
    EXPECT_EQ(connected.query_error(1)->at("message"), "Not authenticated");
    EXPECT_EQ(connected.mutation("tasks.create", {{"title", "after"}}).at("error").at("message"), "Not authenticated");
}

TEST_F(AuthGuarantees, ExpiredForgedAndAlteredBackendTokensAreRefusedOnTheSocket) {
    HttpBrowser browser(port);
    const auto user = sign_up(browser, "holder@example.com");
    HttpBrowser other_browser(port);
    const auto other = sign_up(other_browser, "other@example.com");
    const auto token = user.backend_token;
    // Must be spelled exactly as the service writes it. One of the cases below has the same two
    // fields in the other order and is refused despite a valid signature.
    const auto header = R"({"alg":"EdDSA","typ":"JWT"})";
    const auto claims = claims_of(token);
    ASSERT_TRUE(accepted(signed_with_service_key(header, claims.dump())));  // the re-signing itself is sound

    // Sets the clock back by the lifetime and one second. A token issued then runs out one second
    // before the present, so it has expired as soon as the shift is taken away, though the service
    // made and signed it itself.
    shift_clock(-kBackendTokenLifetimeMs - 1000);
    const auto expired = Json::parse(browser.get("/api/auth/token").body).at("token").get<std::string>();
    shift_clock(0);

    // Each call starts from a copy of the genuine claims and changes one field. The signature is
    // valid, so a refusal can come only from the check of that field.
    const auto with = [&](const char* name, const Json& value) {
        auto changed = claims;
        changed[name] = value;
        return signed_with_service_key(header, changed.dump());
    };
    const auto without = [&](const char* name) {
        auto changed = claims;
        changed.erase(name);
        return signed_with_service_key(header, changed.dump());
    };
    // Always puts in a different character, A becoming B and everything else A, so the result can
    // never equal the genuine token.
    const auto flipped = [&](std::size_t at) {
        auto changed = token;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        return changed;
    };
    // The fifth character of the part, well away from its end. The last character of a base64url
    // text may carry unused bits: 64 signature bytes need 86 characters, which hold 516 bits for
    // 512, so a change there might decode to the same bytes.
    const auto payload_at = token.find('.') + 5;
    const auto signature_at = token.rfind('.') + 5;
    const auto signing_input = token.substr(0, token.rfind('.'));
    const auto forged_key = SigningKey::generate();
    // The stored key is laid out as libsodium keeps a signing key, first the seed and then the
    // public key, so cutting off the seed leaves the public half.
    const auto public_key = base64url_decode(stored_key())->substr(crypto_sign_SEEDBYTES);
    // A token whose header names HMAC, with the public key as its secret. A verifier that took the
    // algorithm from the token would find this signature correct, so the service has to insist on
    // its own algorithm.
    const auto hs256_input = base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(hs256_input.data()),
                                  hs256_input.size());
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));

    struct Case {
        const char* what;
        std::string token;
    };
    // The cases fall into two groups. The early ones have a broken signature or shape, or name
    // another algorithm. Those marked as signed carry a valid signature from the service's own key
    // and must fail on the header or the claims. That includes a user and a session that both
    // exist but do not belong together.
    const std::vector<Case> cases{
        {"expired", expired},
        {"signed with another key", signing_input + "." + base64url_encode(forged_key.sign(signing_input))},
        {"a payload byte changed", flipped(payload_at)},
        {"a signature byte changed", flipped(signature_at)},
        {"the last character dropped", token.substr(0, token.size() - 1)},
        {"a character added", token + "A"},
        {"no signature", signing_input + "."},
        {"only header and payload", signing_input},
        {"empty", ""},
        {"a fourth part", token + ".e30"},
        {"alg none", base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(claims.dump()) + "."},
        {"HS256 keyed with the public key", hs256_input + "." + base64url_encode(mac)},
        {"the header spelled otherwise, signed",
         signed_with_service_key(R"({"typ":"JWT","alg":"EdDSA"})", claims.dump())},
        {"another issuer, signed", with("iss", "someone")},
        {"an unknown user, signed", with("sub", "no-such-user")},
        {"another user's id, signed", with("sub", other.user_id)},
        {"another user's session, signed", with("sid", claims_of(other.backend_token).at("sid"))},
        {"no session, signed", without("sid")},
        {"no expiry, signed", without("exp")},
        {"an expiry as text, signed", with("exp", "99999999999")},
        {"a payload that is no object, signed", signed_with_service_key(header, "[1]")},
    };
    for (const auto& [what, bad] : cases) {
        // A new connection for each case, so no earlier authentication can serve the query below.
        SyncClient client(port);
        EXPECT_FALSE(client.authenticate(bad)) << what;
        // The failed attempt must also leave the connection without rights, so a query is tried
        // after it.
        EXPECT_EQ(client.subscribe(1, "tasks.list").at("error").at("message"), "Not authenticated") << what;
    }
    // The genuine token still works, so the refusals were due to the changes and did not end the
    // session.
    EXPECT_TRUE(accepted(token));
}

TEST_F(AuthGuarantees, StrangersGuessingAPasswordSlowThemselvesDownButNeverLockTheOwnerOut) {
    HttpBrowser owner(port);
    owner.set_source("127.0.0.9");
    sign_up(owner, "target@example.com");
    const auto from = [&](const char* address) {
        HttpBrowser browser(port);
        browser.set_source(address);
        return browser;
    };
    // Each attempt as a visit without a session, so that the page shows its form; a browser
    // keeps its device mark unless told to forget everything.
    const auto sign_in = [&](HttpBrowser& browser, const char* email, const char* password) {
        // Only the session goes. The device mark stays in the jar, and that is what sets the
        // owner's browser apart from a stranger's in the steps below.
        browser.forget_cookie("moradune_session");
        return submit_password(browser, new_challenge(), "sign-in", email, password).status;
    };

    // One stranger's address runs out of tries for the account; the account itself then
    // slows down for every other unknown device, a little longer after each further failure.
    auto guesser = from("127.0.0.2");
    for (int attempt = 0; attempt < kPairRule.max_failures; ++attempt) {
        EXPECT_EQ(sign_in(guesser, "target@example.com", "wrong guess"), 401u);
    }
    // The right password is refused as well, so the limit for this pair of address and account is
    // applied before a password can succeed.
    EXPECT_EQ(sign_in(guesser, "target@example.com", "correct horse"), 429u);
    auto stranger = from("127.0.0.3");
    EXPECT_EQ(sign_in(stranger, "target@example.com", "wrong guess"), 429u);
    // Just long enough for the account's first wait to end. The stranger gets one try, fails, and
    // so starts the next wait at this point of the clock.
    shift_clock(kAccountRule.first_wait_ms);
    EXPECT_EQ(sign_in(stranger, "target@example.com", "wrong guess"), 401u);
    EXPECT_EQ(sign_in(stranger, "target@example.com", "wrong guess"), 429u);  // twice as long now

    // The owner's own browser is not held at all, from its usual address or another one.
    EXPECT_EQ(sign_in(owner, "target@example.com", "correct horse"), 303u);
    // Another address with the same cookie jar, which shows that the owner is recognised by the
    // device mark and not by where the request comes from.
    owner.set_source("127.0.0.10");
    EXPECT_EQ(sign_in(owner, "target@example.com", "correct horse"), 303u);
    // A new device of the owner's only waits its turn, which no stranger can make longer
    // than the ceiling.
    auto new_laptop = from("127.0.0.4");
    EXPECT_EQ(sign_in(new_laptop, "target@example.com", "correct horse"), 429u);
    // The last failure on the account came at a shift of first_wait_ms, and no wait is longer than
    // longest_wait_ms. Adding the two therefore gets past it, however many failures came before.
    shift_clock(kAccountRule.first_wait_ms + kAccountRule.longest_wait_ms);
    EXPECT_EQ(sign_in(new_laptop, "target@example.com", "correct horse"), 303u);

    // Failures from one address on any accounts fill its own window; its neighbours are not held.
    auto crowd = from("127.0.0.5");
    // A different account each time, so no account or pair reaches its own limit and the 429 after
    // the loop is the work of the address rule.
    for (int attempt = 0; attempt < kAddressRule.max_failures; ++attempt) {
        const auto nobody = "nobody" + std::to_string(attempt) + "@example.com";
        EXPECT_EQ(sign_in(crowd, nobody.c_str(), "wrong guess"), 401u);
    }
    EXPECT_EQ(sign_in(crowd, "target@example.com", "correct horse"), 429u);
    auto neighbour = from("127.0.0.6");
    // Carries the owner's device mark, so a wait on the account cannot hold this browser. What
    // remains to be seen is whether a full window at one address spills over to the next.
    neighbour.set_cookie("moradune_device", owner.cookie("moradune_device").value());
    EXPECT_EQ(sign_in(neighbour, "target@example.com", "correct horse"), 303u);
    // The shift counts from the system time, so it has to include the earlier ones. From the
    // crowd's failures at first wait plus longest wait it moves on by one longest wait and one
    // whole window, which clears both the account and the address.
    shift_clock(kAccountRule.first_wait_ms + 2 * kAccountRule.longest_wait_ms + kAddressRule.window_ms);
    EXPECT_EQ(sign_in(crowd, "target@example.com", "correct horse"), 303u);
}

TEST_F(AuthGuarantees, BehindATrustedProxyTheForwardedClientCountsAndFromAnyoneElseTheHeaderIsIgnored) {
    // Replaces the service that SetUp started, this time without the shifted clock. The /32 makes
    // exactly one address a trusted proxy.
    start([](Options& options) { options.trustedProxies = {"127.0.0.8/32"}; });
    HttpBrowser setup(port);
    sign_up(setup, "target@example.com");
    // Failed sign-ins on made-up accounts, each claiming a new client address, until the
    // address that counts is full; then whether the next client from the same place is held.
    const auto fill_then_try = [&](const char* source, const char* held_client, const char* next_client) {
        HttpBrowser browser(port);
        browser.set_source(source);
        const auto attempt = [&](const std::string& client, const std::string& email, const char* password) {
            // Everything is forgotten before each attempt, so no device mark exempts it. The page
            // must then be loaded again, because the csrf value goes with cookies that are now
            // gone.
            browser.forget_cookies();
            const auto challenge = new_challenge();
            const auto page = browser.get(connect_target(challenge));
            // Written out here because the post needs a forwarding header of its own, which
            // submit_password has no parameter for.
            return browser
                .post_form("/connect-desktop/password",
                           {{"challenge", challenge},
                            {"provider", "google"},
                            {"csrf", input_value(page.body, "csrf")},
                            {"mode", "sign-in"},
                            {"email", email},
                            {"password", password}},
                           {{"Origin", own_origin()}, {"X-Forwarded-For", client}})
                .status;
        };
        for (int failure = 0; failure < kAddressRule.max_failures; ++failure) {
            EXPECT_EQ(attempt(held_client, "nobody" + std::to_string(failure) + "@example.com", "wrong guess"), 401u);
        }
        // Checks that the limit has really been reached with the first client's name, since
        // otherwise the result for the next client would mean nothing.
        EXPECT_EQ(attempt(held_client, "target@example.com", "correct horse"), 429u) << source;
        return attempt(next_client, "target@example.com", "correct horse");
    };
    EXPECT_EQ(fill_then_try("127.0.0.8", "203.0.113.1", "203.0.113.2"), 303u);  // the proxy's other client
    EXPECT_EQ(fill_then_try("127.0.0.7", "203.0.113.3", "203.0.113.4"), 429u);  // not a proxy of ours
}

TEST_F(AuthGuarantees, GuessesMadeAtTheSameTimeGetNoMoreTriesThanOneAfterAnother) {
    HttpBrowser setup(port);
    sign_up(setup, "target@example.com");
    std::vector<std::future<unsigned>> guesses;
    // Three times as many guesses as the account allows without a wait, so two thirds of them have
    // to be turned away.
    for (int guess = 0; guess < 3 * kAccountRule.free_failures; ++guess) {
        guesses.push_back(std::async(std::launch::async, [&, guess] {
            HttpBrowser browser(port);
            browser.set_source("127.0.1." + std::to_string(guess + 1));
            return submit_password(browser, new_challenge(), "sign-in", "target@example.com", "wrong guess").status;
        }));
    }
    int checked = 0;
    for (auto& guess : guesses) {
        const auto status = guess.get();
        EXPECT_TRUE(status == 401u || status == 429u) << status;
        // A 401 means the password was really checked, a 429 that the guess was turned away
        // unchecked.
        checked += status == 401u;
    }
    // Exactly the free number, neither more nor fewer. Reading the count first and raising it only
    // after the password check would let several guesses through on the same old count. The
    // guesses also have to finish within the first wait, after which another would be checked.
    EXPECT_EQ(checked, kAccountRule.free_failures);
}

TEST_F(AuthGuarantees, PostsFromAForeignOriginOrForAForeignHostChangeNothing) {
    HttpBrowser browser(port);
    sign_up(browser, "owner@example.com");
    const auto challenge = new_challenge();
    SyncClient desktop(port);
    desktop.subscribe(1, "desktopAuth.getOtt", {{"challenge", challenge}});
    const auto csrf = input_value(browser.get(connect_target(challenge)).body, "csrf");
    HttpBrowser newcomer(port);
    // Taken from the page of another challenge, which is enough because the value is bound to the
    // browser. The newcomer therefore posts a form that is valid in all but its origin.
    const auto newcomer_csrf = input_value(newcomer.get(connect_target(new_challenge())).body, "csrf");
    const std::map<std::string, std::string> flow{
        {"challenge", challenge}, {"provider", "google"}, {"csrf", csrf}, {"code", shown_code(challenge)}};
    // The right password for an existing account: if the origin were not checked, this post would
    // sign the newcomer in.
    const auto password_form = std::map<std::string, std::string>{
        {"challenge", challenge}, {"provider", "google"},         {"csrf", newcomer_csrf},
        {"mode", "sign-in"},      {"email", "owner@example.com"}, {"password", "correct horse"}};

    // The four requests run in the order written, as a braced list guarantees. Each would change
    // something if it got through, and between them they end a session, complete a challenge,
    // switch the account and sign in.
    const auto attempts = [&](HttpBrowser& signed_in, HttpBrowser& signing_in, const HttpBrowser::Headers& headers) {
        return std::vector<unsigned>{
            signed_in.post_json("/api/auth/sign-out", "{}", headers).status,
            signed_in.post_form("/connect-desktop/confirm", flow, headers).status,
            signed_in.post_form("/connect-desktop/switch-account", flow, headers).status,
            signing_in.post_form("/connect-desktop/password", password_form, headers).status,
        };
    };
    // The same host on another port is a different origin to a browser and has to be refused like
    // any other site. The text null is what browsers send for pages without an origin of their
    // own, such as sandboxed frames.
    const auto other_port = "http://127.0.0.1:" + std::to_string(port + 1);
    for (const auto& origin : {std::string("https://evil.example"), std::string("null"), other_port}) {
        for (const auto status : attempts(browser, newcomer, {{"Origin", origin}})) EXPECT_EQ(status, 403u) << origin;
    }
    // The same, from a page whose own name was made to point at this service.
    const auto foreign_host = "evil.example:" + std::to_string(port);
    HttpBrowser rebound(port, foreign_host);
    // The genuine cookies are copied over so that the requests lack nothing but an accepted name.
    // Origin and Host agree with each other here, so comparing the two would not be enough to
    // refuse them.
    rebound.set_cookie("moradune_session", browser.cookie("moradune_session").value());
    HttpBrowser rebound_newcomer(port, foreign_host);
    rebound_newcomer.set_cookie("moradune_browser", newcomer.cookie("moradune_browser").value());
    for (const auto status : attempts(rebound, rebound_newcomer, {{"Origin", "http://" + foreign_host}})) {
        EXPECT_EQ(status, 421u);
    }

    // Nothing changed: the session holds, the newcomer is not signed in, the challenge is open.
    EXPECT_EQ(Json::parse(browser.get("/api/auth/session").body).at("user").at("email"), "owner@example.com");
    EXPECT_FALSE(newcomer.cookie("moradune_session"));
    // Messages are read first, so the null shows that the challenge is still open after all the
    // attempts and not merely that no one looked.
    desktop.drain();
    EXPECT_TRUE(desktop.result(1).is_null());

    // The very form that was refused above succeeds once the origin is right. This proves that its
    // csrf value and code were valid all along.
    ASSERT_EQ(browser.post_form("/connect-desktop/confirm", flow, {{"Origin", own_origin()}}).status, 303u);
    const auto ott = wait_for_token(desktop, 1);
    for (const auto& origin : {std::string("https://evil.example"), std::string("null"), other_port}) {
        // The token is genuine and unspent, and a refusal because of the origin must not use it
        // up, as the last exchange depends on it.
        EXPECT_EQ(verify(ott, {{"Origin", origin}}).status, 403u) << origin;
    }
    // Sent without an Origin header, so the foreign name in Host is the only thing the service can
    // object to.
    EXPECT_EQ(HttpBrowser(port, foreign_host)
                  .post_json("/api/auth/one-time-token/verify", Json{{"token", ott}}.dump())
                  .status,
              421u);
    EXPECT_EQ(verify(ott, {{"Origin", "moradune://app"}}).status, 200u);  // still unspent
}

}  // namespace
