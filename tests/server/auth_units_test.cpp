// The authentication service's pure rules and its records, against a real SQLite file.

#include "auth/backend_token.hpp"
#include "auth/cookies.hpp"
#include "auth/encoding.hpp"
#include "auth/http_client.hpp"
#include "auth/id_token.hpp"
#include "auth/oidc.hpp"
#include "auth/passwords.hpp"
#include "auth/store.hpp"
#include "auth/throttle.hpp"
#include "config/options.hpp"
#include "http/host_check.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace moradune::server;
using namespace moradune::server::auth;

TEST(AuthEncoding, DecodersRefuseGarbageAndKeepTheRest) {
    // The first value of a repeated name wins, so a stays 1. The empty piece between the two
    // ampersands is skipped, a name without "=" gets an empty value, and both "+" and %20 become
    // spaces.
    EXPECT_EQ(parse_form("a=1&b=x%20y+z&a=2&&c"), (FormFields{{"a", "1"}, {"b", "x y z"}, {"c", ""}}));
    // One cut-off or non-hex escape refuses the whole form, in a name as well as in a value.
    for (const auto* bad : {"a=%", "a=%4", "a=%zz", "%g0=1"}) EXPECT_FALSE(parse_form(bad)) << bad;
    EXPECT_EQ(percent_encode("a b&c=ü~"), "a%20b%26c%3D%C3%BC~");
    EXPECT_EQ(*parse_form(percent_encode("a b&c=ü") + "=1"), (FormFields{{"a b&c=ü", "1"}}));
    // The explicit length is needed: built from the literal alone, the string would end at its
    // leading NUL and be empty.
    EXPECT_EQ(base64url_decode(base64url_encode(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
    // Padding and the "+" and "/" of plain base64 are refused. A lone "a" fails because one
    // character holds 6 bits, too few for a byte.
    for (const auto* bad : {"ab+c", "ab/c", "abc=", "a", "ab cd"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");

    // The fixed seed makes each run feed the same 200 inputs of 0 to 63 bytes. No result is
    // checked; the point is that arbitrary bytes neither crash a decoder nor make it throw.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::string noise(static_cast<std::size_t>(random() % 64), '\0');
        for (auto& byte : noise) byte = static_cast<char>(random());
        (void)parse_form(noise);
        (void)base64url_decode(noise);
        (void)query_of(noise);
    }
}

TEST(AuthEncoding, ChallengesAreExactly43Base64urlCharacters) {
    EXPECT_TRUE(is_challenge(storage::random_token(32)));
    EXPECT_TRUE(is_challenge(std::string(43, '-')));
    // The three strings with "=", "+" or "/" appended are 43 long, so the alphabet check alone
    // must refuse them; the others fail on length.
    for (const auto& bad : {std::string(42, 'a'), std::string(44, 'a'), std::string(42, 'a') + "=",
                            std::string(42, 'a') + "+", std::string(42, 'a') + "/", std::string()}) {
        EXPECT_FALSE(is_challenge(bad)) << bad;
    }
}

TEST(AuthCookies, SetCookieCarriesItsGuardsAndTheJarReadsItBack) {
    // With the clock at 0 and a lifetime of 60 seconds, Expires falls one minute after the epoch.
    const auto header = set_cookie({kSessionCookie, "abc", 60, true}, 0);
    EXPECT_EQ(header,
              "moradune_session=abc; Path=/; Max-Age=60; Expires=Thu, 01 Jan 1970 00:01:00 GMT; HttpOnly; "
              "SameSite=Lax; Secure");
    EXPECT_EQ(set_cookie({kSessionCookie, "", 0, false}, 5000).find("Secure"), std::string::npos);
    // A lifetime of zero writes the epoch itself, although the clock reads 5000, so the cookie
    // counts as expired in the browser.
    EXPECT_NE(set_cookie({kSessionCookie, "", 0, false}, 5000).find("Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00"),
              std::string::npos);
    EXPECT_EQ(cookie_value("a=1; moradune_session=xyz; b=2", kSessionCookie), "xyz");
    // The name must match as a whole: the first cookie merely ends in it, and a plain substring
    // search would answer 1. The quotes around the value are dropped, and no space is needed after
    // the semicolon.
    EXPECT_EQ(cookie_value("xmoradune_session=1;moradune_session=\"q\"", kSessionCookie), "q");
    EXPECT_FALSE(cookie_value("a=1; b", kSessionCookie));
}

TEST(AuthHostCheck, LoopbackNamesAndPublicHostsAreAnsweredOthersNot) {
    const std::vector<std::string> hosts{"plan.example.com"};
    struct Case {
        std::optional<std::string_view> header;
        http::HostVerdict verdict;
    };
    // Hosts are compared whole, without regard to case or port: "localhost.evil.example" merely
    // begins like a loopback name, and "example.com" is just the parent of the configured host. A
    // header that is absent, empty or unparsable is malformed rather than foreign.
    for (const auto& [header, verdict] : std::initializer_list<Case>{
             {"127.0.0.1", http::HostVerdict::accepted},
             {"127.0.0.1:47100", http::HostVerdict::accepted},
             {"LOCALHOST:8080", http::HostVerdict::accepted},
             {"[::1]:47100", http::HostVerdict::accepted},
             {"[::1]", http::HostVerdict::accepted},
             {"plan.example.com", http::HostVerdict::accepted},
             {"Plan.Example.com:443", http::HostVerdict::accepted},
             {"evil.example", http::HostVerdict::foreign},
             {"127.0.0.2", http::HostVerdict::foreign},
             {"localhost.evil.example", http::HostVerdict::foreign},
             {"example.com", http::HostVerdict::foreign},
             {"", http::HostVerdict::malformed},
             {"a b", http::HostVerdict::malformed},
             {"127.0.0.1:port", http::HostVerdict::malformed},
             {std::nullopt, http::HostVerdict::malformed},
         }) {
        EXPECT_EQ(http::check_host(header, hosts), verdict) << header.value_or("(none)");
    }
}

TEST(AuthBackendToken, OnlyAnUnexpiredTokenOfThisKeyNamesItsUser) {
    const auto key = SigningKey::generate();
    const BackendTokenClaims claims{"user-1", "session-1"};
    const auto issued = issue_backend_token(key, claims, 1'000'000);
    EXPECT_EQ(issued.expires_at_ms, 1'000'000 + kBackendTokenLifetimeMs);
    EXPECT_EQ(read_backend_token(key, issued.token, 1'000'000), claims);
    // The expiry time is exclusive: the token still reads one millisecond before it and is refused
    // at that very moment.
    EXPECT_EQ(read_backend_token(key, issued.token, issued.expires_at_ms - 1), claims);
    EXPECT_FALSE(read_backend_token(key, issued.token, issued.expires_at_ms));
    EXPECT_FALSE(read_backend_token(SigningKey::generate(), issued.token, 1'000'000));

    auto tampered = issued.token;
    // Flips the lowest bit of the third character after the first dot, so the signed text no
    // longer fits its signature. The next case drops the last part altogether.
    tampered[tampered.find('.') + 3] ^= 1;
    for (const auto& bad : {tampered, issued.token.substr(0, issued.token.rfind('.')), std::string("a.b.c"),
                            std::string(), std::string(5000, 'a')}) {
        EXPECT_FALSE(read_backend_token(key, bad, 1'000'000)) << bad;
    }
    // A key rebuilt from its stored form must read tokens issued by the original, or a reload
    // would invalidate those still in use.
    const auto stored = SigningKey::from_stored(key.stored_form());
    ASSERT_TRUE(stored);
    EXPECT_EQ(read_backend_token(*stored, issued.token, 1'000'000), claims);
    EXPECT_FALSE(SigningKey::from_stored("short"));
}

TEST(AuthThrottle, AWindowFillsUpAndPasses) {
    const ThrottleRule rule{3, 1000};
    std::optional<AttemptWindow> window;
    // The failures fall at 100, 101 and 102, and the check before each still lets the attempt
    // through; the third one fills the window.
    for (int failure = 0; failure < 3; ++failure) {
        EXPECT_FALSE(is_throttled(window, rule, 100));
        window = after_failure(window, rule.window_ms, 100 + failure);
    }
    // The window runs from its first failure, not its last: 100 + 1000 makes 1100 the first moment
    // it has passed. A failure then opens a new window with a count of 1.
    EXPECT_TRUE(is_throttled(window, rule, 1099));
    EXPECT_FALSE(is_throttled(window, rule, 1100));
    EXPECT_EQ(after_failure(window, rule.window_ms, 1100).failures, 1);
}

TEST(AuthThrottle, TheSlowdownWaitsLongerAfterEachFailurePastTheFreeOnesUpToItsCeiling) {
    // The wait starts at 1000 with the second failure and doubles with each further one up to
    // 4000: three failures give 2000, four give 4000, nine still 4000.
    const SlowdownRule rule{2, 100'000, 1000, 4000};
    struct Case {
        int failures;
        std::int64_t since_last_ms;
        std::int64_t wait_ms;
    };
    for (const auto& [failures, since, wait] : std::vector<Case>{
             {1, 0, 0}, {2, 0, 1000}, {2, 999, 1}, {2, 1000, 0}, {3, 0, 2000}, {4, 1500, 2500}, {9, 0, 4000}}) {
        // The window began at 0 and its last failure was at 50'000. The wait is measured from that
        // last failure, so four failures with 1500 ms gone leave 4000 - 1500 = 2500.
        const AttemptWindow window{failures, 0, 50'000};
        EXPECT_EQ(slowdown_wait_ms(window, rule, 50'000 + since), wait) << failures << " failures, " << since << " ms";
    }
    // A passed window forgets its failures.
    EXPECT_EQ(slowdown_wait_ms(AttemptWindow{9, 0, 99'999}, rule, 100'000), 0);
}

TEST(AuthPasswords, HashesVerifyAndRulesSpeakPlainly) {
    const auto hash = hash_password("correct horse");
    EXPECT_TRUE(hash.starts_with("$argon2id$"));
    EXPECT_TRUE(password_matches(hash, "correct horse"));
    EXPECT_FALSE(password_matches(hash, "correct horsE"));
    // A value here means a complaint: seven characters bring one, eight do not.
    EXPECT_TRUE(password_problem("1234567"));
    EXPECT_FALSE(password_problem("12345678"));
    EXPECT_FALSE(password_problem("パスワード八文字だ"));
    EXPECT_EQ(normalized_email("  someone@example.com "), "someone@example.com");
    // An address needs both sides of the "@" and no inner space; "a@b" is refused as well, and so
    // are angle brackets.
    for (const auto* bad : {"someone", "@example.com", "someone@", "some one@example.com", "a@b", "a<b>@c.d"}) {
        EXPECT_FALSE(normalized_email(bad)) << bad;
    }
}

TEST(AuthOidcRules, ProvidersAreReachedOnlyOverHttpsOrLoopback) {
    // The host is lowercased, the port stays text, and the fragment is cut from the target because
    // it is never sent to a server.
    const auto url = parse_url("https://Accounts.Example.com:8443/a/b?c=d#e");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "accounts.example.com");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->target, "/a/b?c=d");
    EXPECT_EQ(parse_url("http://[::1]:9000")->host, "::1");
    // User information before the host is refused, as is a port beyond 65535.
    for (const auto* bad : {"ftp://x/", "https://", "https://user@host/", "https://host:99999999/", "https://a b/"}) {
        EXPECT_FALSE(parse_url(bad)) << bad;
    }
    EXPECT_TRUE(is_acceptable_provider_url("https://accounts.example.com/token"));
    EXPECT_TRUE(is_acceptable_provider_url("http://127.0.0.1:9000/token"));
    // Plain http is accepted for a loopback address and refused for a named host elsewhere.
    EXPECT_FALSE(is_acceptable_provider_url("http://accounts.example.com/token"));
    EXPECT_THROW(http_fetch({"GET", "http://accounts.example.com/", "", "", std::chrono::seconds(1)}), HttpClientError);

    const nlohmann::json discovery{{"issuer", "https://id.example.com"},
                                   {"authorization_endpoint", "https://id.example.com/auth"},
                                   {"token_endpoint", "https://id.example.com/token"},
                                   {"jwks_uri", "https://id.example.com/keys"}};
    // read_discovery answers either the metadata or a message saying what is wrong. A trailing
    // slash on the configured issuer makes no difference, but another host does.
    EXPECT_TRUE(std::holds_alternative<ProviderMetadata>(read_discovery(discovery, "https://id.example.com/")));
    EXPECT_TRUE(std::holds_alternative<std::string>(read_discovery(discovery, "https://other.example.com")));
    auto plain = discovery;
    // One endpoint over plain http is enough to refuse the whole document, even though the issuer
    // matches.
    plain["token_endpoint"] = "http://id.example.com/token";
    EXPECT_TRUE(std::holds_alternative<std::string>(read_discovery(plain, "https://id.example.com")));
    auto no_pkce = discovery;
    // The document above has no such list and is accepted; a list that is present must offer the
    // method the sign-in uses.
    no_pkce["code_challenge_methods_supported"] = {"plain"};
    EXPECT_TRUE(std::holds_alternative<std::string>(read_discovery(no_pkce, "https://id.example.com")));
}

TEST(AuthOidcRules, IdTokensWithoutAnRs256SignatureAreRefused) {
    const IdTokenExpectation expected{"https://id.example.com", "client", "nonce", 0};
    // Issuer, audience, nonce and expiry all fit the expectation, which leaves the algorithm and
    // the signature as grounds for refusal. The RS256 case fails because the key set is empty, so
    // no key can vouch for it.
    const auto claims = base64url_encode(R"({"iss":"https://id.example.com","aud":"client","sub":"s","nonce":"nonce",)"
                                         R"("exp":99999999999})");
    for (const auto* header : {R"({"alg":"none"})", R"({"alg":"HS256"})", R"({"alg":"RS256"})"}) {
        const auto token = base64url_encode(header) + "." + claims + "." + base64url_encode("signature");
        EXPECT_TRUE(
            std::holds_alternative<std::string>(verify_id_token(token, {{"keys", nlohmann::json::array()}}, expected)))
            << header;
    }
    // Malformed tokens must come back as a message, not an exception, even when the key set is a
    // null JSON value.
    for (const auto* garbage : {"", "a.b", "a.b.c", "....", "eyJ9.eyJ9.x"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(verify_id_token(garbage, nlohmann::json(), expected)))
            << garbage;
    }
    EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");  // SHA-256 of "abc"
}

TEST(AuthOptions, ProviderSettingsComeTogetherAndTheSecretOnlyFromTheEnvironment) {
    const Environment env{{"HOME", "/home/u"},
                          {"MORADUNE_GOOGLE_ISSUER", "https://accounts.google.com"},
                          {"MORADUNE_GOOGLE_CLIENT_ID", "id-1"},
                          {"MORADUNE_GOOGLE_CLIENT_SECRET", "secret-1"}};
    auto with_apple = env;
    with_apple["MORADUNE_APPLE_CLIENT_SECRET"] = "secret-2";
    // Google is set wholly through the environment, while Apple takes issuer and id from arguments
    // and its secret from the environment. Both routes must fill the same fields.
    const auto parsed =
        parse_options({"--apple-issuer", "http://127.0.0.1:9000", "--apple-client-id", "id-2"}, with_apple);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    EXPECT_EQ(std::get<Options>(parsed).google, (OidcClientOptions{"https://accounts.google.com", "id-1", "secret-1"}));
    EXPECT_EQ(std::get<Options>(parsed).apple, (OidcClientOptions{"http://127.0.0.1:9000", "id-2", "secret-2"}));

    // This environment has no Apple secret, so the id alone is an incomplete set, and the message
    // must name the variable to supply.
    const auto partial = parse_options({"--apple-client-id", "id-2"}, env);
    ASSERT_TRUE(std::holds_alternative<OptionsError>(partial));
    EXPECT_NE(std::get<OptionsError>(partial).message.find("MORADUNE_APPLE_CLIENT_SECRET"), std::string::npos);
    // The environment already completes the Google settings, so the issuer argument, which takes
    // precedence, is the one thing wrong. The last case begins with a loopback address but names
    // another host.
    for (const auto* issuer : {"http://accounts.example.com", "ftp://x", "https://", "http://127.0.0.1.evil.example"}) {
        EXPECT_TRUE(std::holds_alternative<OptionsError>(parse_options({"--google-issuer", issuer}, env))) << issuer;
    }
    // The secret has no command-line form; offering one is an error rather than being ignored.
    EXPECT_TRUE(std::holds_alternative<OptionsError>(parse_options({"--google-client-secret", "s"}, env)));
    const auto help = help_text("moradune-server");
    EXPECT_NE(help.find("MORADUNE_GOOGLE_CLIENT_SECRET=SECRET"), std::string::npos);
    EXPECT_EQ(help.find("secret-1"), std::string::npos);
}

// The records behind the desktop sign-in, with the clock in the test's hands.
class AuthStore : public testing::Test {
protected:
    void SetUp() override { user = create_user(db, UserRow{{}, "someone@example.com", {}, {}}, 0); }

    // The order of these members matters. The directory must exist before the database file in it,
    // and the connection before the reference to it; destruction runs backwards, closing the
    // connection before the directory goes.
    TempDir dir;
    moradune::testing::TestDatabase database{dir / "auth.db"};
    std::unique_ptr<storage::Database> connection = database.open();
    storage::Database& db = *connection;
    std::string user;
    const std::string challenge = storage::random_token(32);
};

TEST_F(AuthStore, AChallengeIsCompletedOnceAndItsTokenSpentOnce) {
    EXPECT_FALSE(one_time_token_for(db, challenge, 0));
    EXPECT_EQ(note_challenge(db, challenge, 0), ChallengeState::open);
    ASSERT_TRUE(complete_challenge(db, challenge, user, 1000));
    // Completing is a one-time step, refused a second time even for the same user.
    EXPECT_FALSE(complete_challenge(db, challenge, user, 1001));
    EXPECT_EQ(note_challenge(db, challenge, 1002), ChallengeState::completed);

    const auto token = one_time_token_for(db, challenge, 2000);
    ASSERT_TRUE(token);
    // Asking again before redemption returns the same token, so a repeated read by the desktop
    // does not invalidate the one it holds.
    EXPECT_EQ(one_time_token_for(db, challenge, 2001), token);
    EXPECT_EQ(redeem_one_time_token(db, *token, 3000), user);
    EXPECT_FALSE(redeem_one_time_token(db, *token, 3001));
    // Redeeming ends the challenge along with the token: no new token can be drawn from it, and
    // nothing is left to consume.
    EXPECT_FALSE(one_time_token_for(db, challenge, 3002));
    EXPECT_FALSE(consume_challenge(db, challenge));
}

TEST_F(AuthStore, ChallengesAndTokensExpireAfterFiveMinutes) {
    EXPECT_EQ(note_challenge(db, challenge, 0), ChallengeState::open);
    // The lifetime is exclusive at its end: at exactly kChallengeLifetimeMs the challenge is
    // expired and can no longer be completed.
    EXPECT_EQ(note_challenge(db, challenge, kChallengeLifetimeMs), ChallengeState::expired);
    EXPECT_FALSE(complete_challenge(db, challenge, user, kChallengeLifetimeMs));

    const auto other = storage::random_token(32);
    // This challenge was never noted, which shows that completing does not need an earlier
    // note_challenge.
    ASSERT_TRUE(complete_challenge(db, other, user, 0));
    const auto token = one_time_token_for(db, other, kOneTimeTokenLifetimeMs - 1);
    ASSERT_TRUE(token);
    EXPECT_FALSE(one_time_token_for(db, other, kOneTimeTokenLifetimeMs));
    // The token's life counts from the completion at 0, not from when it was first handed out. It
    // was drawn at the last valid millisecond, so it is refused just one millisecond later.
    EXPECT_FALSE(redeem_one_time_token(db, *token, kOneTimeTokenLifetimeMs));
}

TEST_F(AuthStore, ConsumingSpendsTheTokenBeforeItIsVerified) {
    ASSERT_TRUE(complete_challenge(db, challenge, user, 0));
    const auto token = one_time_token_for(db, challenge, 1);
    // Consuming works on the challenge alone, without seeing the token, yet the token the caller
    // already holds is worthless afterwards.
    EXPECT_TRUE(consume_challenge(db, challenge));
    EXPECT_FALSE(redeem_one_time_token(db, *token, 2));
}

TEST_F(AuthStore, SecretsAreStoredOnlyAsDigests) {
    const auto session = create_session(db, user, 0);
    ASSERT_TRUE(complete_challenge(db, challenge, user, 0));
    // The token has to be drawn before the dump. In SQLite, joining text with || gives NULL if one
    // part is NULL, so an unfilled column would blank the whole row and hide what the search is
    // meant to find.
    const auto token = *one_time_token_for(db, challenge, 0);
    EXPECT_EQ(session_user(db, session.token, 1)->email, "someone@example.com");
    EXPECT_FALSE(session_user(db, session.token, session.expires_at_ms));

    storage::Statement dump(db,
                            "SELECT token_hash FROM auth_sessions UNION ALL "
                            "SELECT challenge_hash || ott_hash || ott_salt FROM auth_challenges");
    std::string everything;
    while (dump.step()) everything += dump.column_text(0);
    // The search runs over the joined contents of both tables, so a secret stored in the clear in
    // one of the selected columns would be found.
    for (const auto& secret : {session.token, challenge, token}) EXPECT_EQ(everything.find(secret), std::string::npos);
}

TEST_F(AuthStore, DeletingTheUserTakesItsSignInRecordsAlong) {
    set_password_hash(db, user, hash_password("12345678"), 0);
    link_identity(db, "google", "sub-1", user, 0);
    const auto session = create_session(db, user, 0);
    ASSERT_TRUE(complete_challenge(db, challenge, user, 0));
    // The order is part of the expectation: the linked provider comes before "credential",
    // although the password was set first.
    EXPECT_EQ(linked_methods(db, user), (std::vector<std::string>{"google", "credential"}));

    // One record of each kind exists at this point: password, identity, session and completed
    // challenge. The single delete must make all of them unreadable, including the challenge's
    // token.
    delete_user(db, user);
    EXPECT_FALSE(user_exists(db, user));
    EXPECT_FALSE(session_user(db, session.token, 1));
    EXPECT_FALSE(password_hash_of(db, user));
    EXPECT_FALSE(user_of_identity(db, "google", "sub-1"));
    EXPECT_FALSE(one_time_token_for(db, challenge, 1));
}

TEST_F(AuthStore, TheSigningKeyIsMadeOnceAndKeptWithTheData) {
    const auto first = load_or_create_signing_key(db).stored_form();
    // The second call must read the stored key instead of generating another, since a new key
    // would refuse tokens signed with the first.
    EXPECT_EQ(load_or_create_signing_key(db).stored_form(), first);
    EXPECT_EQ(db.meta("auth.signing_key"), first);
}

}  // namespace
