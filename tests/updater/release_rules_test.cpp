/*
 * Pins the rules that decide whether an update may be offered: version ordering, feed parsing,
 * updater settings and install location. The tests pass literal strings to plain functions, so no
 * network or running program is involved. A feed becomes a release through parse_feed, and
 * newer_release then weighs that release against the running version. Refusals show up in two
 * ways: as a FeedError message for feeds, and as enabled() being false for settings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updater/feed.hpp"
#include "updater/install.hpp"
#include "updater/semver.hpp"
#include "updater/settings.hpp"

using namespace moradune::shell::updater;

TEST(Semver, OrdersByPrecedence) {
    // Neighbours differ by one rule each: "alpha" precedes "alpha.1" because fewer identifiers
    // rank lower, "alpha.1" precedes "alpha.beta" because numbers rank below words, and "beta.2"
    // precedes "beta.11" because numeric parts compare as numbers, not as text.
    const std::vector<std::string> ascending = {
        "0.9.9",         "0.13.0",         "0.13.1", "0.13.2-alpha", "0.13.2-alpha.1", "0.13.2-alpha.beta",
        "0.13.2-beta.2", "0.13.2-beta.11", "0.13.2", "0.13.10",      "1.0.0"};
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = parse_semver(ascending[i]);
        const auto higher = parse_semver(ascending[i + 1]);
        // Must be fatal: the next lines dereference both results.
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_LT(compare(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare(*higher, *lower), 0);
    }
    EXPECT_EQ(compare(*parse_semver("v1.2.3+build.7"), *parse_semver("1.2.3")), 0);
    // Leading zeros are refused both in the core version and in a numeric pre-release part, and
    // the leading space shows that input is not trimmed.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", " 1.2.3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

namespace {

// The target may be any JSON value, so a case can drop the url or signature, or pass a bare string
// where an object belongs.
std::string feed(const nlohmann::json& target, const std::string& version = "0.13.2") {
    return nlohmann::json{{"version", version},
                          {"notes", "n"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms", {{"linux-x86_64", target}}}}
        .dump();
}

}  // namespace

TEST(Feed, TakesThisTargetAndNeverADowngrade) {
    const auto release =
        parse_feed(feed({{"url", "https://r.example/desktop/p.tar.gz"}, {"signature", "dW50cnVzdGVk"}}));
    EXPECT_EQ(release.version, "0.13.2");
    EXPECT_EQ(release.url, "https://r.example/desktop/p.tar.gz");
    EXPECT_EQ(release.signature_file, "untrusted");
    EXPECT_TRUE(newer_release(release, "0.13.1"));
    // The running version itself is not newer, so an up-to-date program is offered nothing.
    EXPECT_FALSE(newer_release(release, "0.13.2"));
    EXPECT_FALSE(newer_release(release, "0.14.0"));
    EXPECT_EQ(package_name("0.13.2"), "Moradune_0.13.2_x86_64.tar.gz");

    const std::pair<std::string, const char*> refused[] = {
        {"not json", "not a JSON object"},
        {feed({{"url", "u"}, {"signature", "dW50cnVzdGVk"}}, "latest"), "not a semantic version"},
        {nlohmann::json{{"version", "0.13.2"}, {"platforms", {{"darwin-aarch64", {{"url", "u"}}}}}}.dump(),
         "no package for linux-x86_64"},
        {feed({{"signature", "dW50cnVzdGVk"}}), "has no url"},
        {feed({{"url", "u"}}), "has no signature"},
        {feed("just text"), "no package for linux-x86_64"},
    };
    // Only FeedError is caught, so a malformed feed that raises another exception type fails the
    // test too.
    for (const auto& [text, message] : refused) {
        try {
            parse_feed(text);
            ADD_FAILURE() << text;
        } catch (const FeedError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

TEST(UpdaterSettings, OnlyHttpsWithAKeyEnablesUpdates) {
    // base64 of a minisign public-key file (key id 0, key 32 zero bytes: shape only).
    const std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU"
        "FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";
    const auto good =
        parse_updater_settings(R"({"releaseHost": "https://releases.example/", "publicKey": ")" + key + "\"}");
    ASSERT_TRUE(good.problem.empty()) << good.problem;
    EXPECT_EQ(good.settings.release_base(), "https://releases.example/desktop");
    EXPECT_EQ(good.settings.feed_url(), "https://releases.example/desktop/latest.json");
    // The key is the one accepted above, so only the http scheme can be what disables updates
    // here.
    EXPECT_FALSE(parse_updater_settings(R"({"releaseHost": "http://releases.example", "publicKey": ")" + key + "\"}")
                     .settings.enabled());
    EXPECT_FALSE(parse_updater_settings(R"({"releaseHost": "https://releases.example", "publicKey": "eA=="})")
                     .settings.enabled());
    EXPECT_FALSE(parse_updater_settings("garbage").settings.enabled());
    EXPECT_EQ(UpdaterSettings{}.release_base(), "");
}

TEST(InstallLocation, RemovableMountsAndReadOnlyFileSystemsCountAsDiskImages) {
    EXPECT_TRUE(is_disk_image_location("/media/alice/Moradune", false));
    EXPECT_TRUE(is_disk_image_location("/run/media/alice/Moradune", false));
    // Same path as the next case: the read-only flag alone changes the answer.
    EXPECT_TRUE(is_disk_image_location("/home/alice/.local/lib/moradune", true));
    EXPECT_FALSE(is_disk_image_location("/home/alice/.local/lib/moradune", false));
    // A prefix counts only as a whole path component, so "/mediacenter" is not under "/media".
    EXPECT_FALSE(is_disk_image_location("/mediacenter/moradune", false));
}
