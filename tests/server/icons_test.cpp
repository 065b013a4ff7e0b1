// The icon service: packing a set into its store, the two request forms, and the same
// answers through the real server.

#include "http/server.hpp"
#include "http_browser.hpp"
#include "icons/icon_names.hpp"
#include "icons/icon_service.hpp"
#include "icons/icon_store.hpp"
#include "icons/store_location.hpp"
#include "storage/storage_error.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace {

using namespace moradune::server;
using nlohmann::json;

// A small set with one case of each kind: icons with the default 32 by 32 size, one with its own
// size, a hidden one, a flipped alias, a turned alias, an alias of an alias, and an alias whose
// parent doesn't exist.
const json kSet = json::parse(R"({
  "prefix": "fluent-emoji", "lastModified": 1700000000, "width": 32, "height": 32,
  "icons": {
    "grinning-face": {"body": "<circle r=\"8\"/>"},
    "backhand-index-pointing-left": {"body": "<path d=\"M0 0h4\"/>"},
    "tall-thing": {"body": "<rect/>", "width": 20, "height": 40},
    "retired-face": {"body": "<g/>", "hidden": true}
  },
  "aliases": {
    "backhand-index-pointing-right": {"parent": "backhand-index-pointing-left", "hFlip": true},
    "tall-thing-turned": {"parent": "tall-thing", "rotate": 1},
    "right-again": {"parent": "backhand-index-pointing-right"},
    "dangling": {"parent": "not-there"}
  }
})");

// Calls the service directly, without a server, on a store packed from kSet.
class IconsTest : public ::testing::Test {
protected:
    IconsTest() {
        // Packing has to finish before IconStore opens the file, since opening a store that isn't
        // there throws.
        icons::pack_icon_set(kSet, dir_ / "set.sqlite");
        service_ = std::make_unique<icons::IconService>(std::make_shared<icons::IconStore>(dir_ / "set.sqlite"));
    }

    // value() throws when the service declines a target as not its own, which fails the test.
    // Tests that expect a refusal of that kind call answer() themselves.
    icons::IconAnswer get(std::string_view target) const { return service_->answer(target).value(); }
    // The names go into the query as they stand, so a caller can pass an encoded comma to test the
    // decoding.
    json batch(std::string_view names) const {
        const auto answer = get("/icons/fluent-emoji.json?icons=" + std::string(names));
        EXPECT_EQ(answer.status, 200u) << answer.body;
        EXPECT_EQ(answer.contentType, "application/json");
        return json::parse(answer.body);
    }

    // Declared before service_, so the store is closed before its directory is removed.
    TempDir dir_;
    std::unique_ptr<icons::IconService> service_;
};

TEST_F(IconsTest, BatchAnswersKnownNamesAndListsTheMissingOnes) {
    // Five names are asked for: one twice and one unknown. That leaves three icons, with the
    // duplicate counted once and "nope" listed as missing.
    const auto set = batch("grinning-face,nope,tall-thing,grinning-face,retired-face");
    EXPECT_EQ(set["prefix"], "fluent-emoji");
    EXPECT_EQ(set["width"], 32);
    EXPECT_EQ(set["height"], 32);
    EXPECT_EQ(set["icons"]["grinning-face"]["body"], "<circle r=\"8\"/>");
    EXPECT_EQ(set["icons"]["tall-thing"]["width"], 20);
    EXPECT_TRUE(set["icons"].contains("retired-face"));  // hidden only means unlisted
    EXPECT_EQ(set["icons"].size(), 3u);
    // Without aliases in the answer the member is still there as an empty object.
    EXPECT_EQ(set["aliases"], json::object());
    EXPECT_EQ(set["not_found"], json::array({"nope"}));
}

TEST_F(IconsTest, AliasesComeWithTheIconsTheyStandFor) {
    // %2C is a comma, so the list must be decoded before it is split. "right-again" leads to
    // "backhand-index-pointing-right" and from there to "backhand-index-pointing-left": two
    // aliases and one icon, all needed by a client to draw it.
    const auto set = batch("right-again%2Cdangling");
    EXPECT_EQ(set["aliases"]["right-again"]["parent"], "backhand-index-pointing-right");
    EXPECT_EQ(set["aliases"]["backhand-index-pointing-right"]["hFlip"], true);
    EXPECT_EQ(set["icons"].size(), 1u);
    EXPECT_TRUE(set["icons"].contains("backhand-index-pointing-left"));
    // The name reported is the one asked for, not the parent "not-there" that broke the chain.
    EXPECT_EQ(set["not_found"], json::array({"dangling"}));
}

TEST_F(IconsTest, SvgAppliesTheAliasChainsFlipsAndTurns) {
    const auto plain = get("/icons/fluent-emoji/grinning-face.svg");
    EXPECT_EQ(plain.status, 200u);
    EXPECT_EQ(plain.contentType, "image/svg+xml");
    EXPECT_EQ(plain.body,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
              "width=\"32\" height=\"32\" viewBox=\"0 0 32 32\"><circle r=\"8\"/></svg>");
    // "right-again" has no flip of its own and takes it from its parent. scale(-1 1) mirrors into
    // negative x and translate(32 0) brings the drawing back: x = 4 ends at 32 - 4 = 28, inside
    // the box.
    EXPECT_NE(get("/icons/fluent-emoji/right-again.svg")
                  .body.find("<g transform=\"translate(32 0) scale(-1 1)\"><path d=\"M0 0h4\"/></g>"),
              std::string::npos);
    const auto turned = get("/icons/fluent-emoji/tall-thing-turned.svg").body;
    // A quarter turn swaps the sides, so 20 by 40 becomes 40 by 20.
    EXPECT_NE(turned.find("width=\"40\" height=\"20\" viewBox=\"0 0 40 20\""), std::string::npos) << turned;
    // Turning around (20, 20) fits the new box: the corner (0, 0) goes to (40, 0) and (20, 40)
    // goes to (0, 20).
    EXPECT_NE(turned.find("rotate(90 20 20)"), std::string::npos) << turned;
    // A well-formed name that can't be resolved is 404, unlike the 400 for a malformed one in the
    // next test.
    EXPECT_EQ(get("/icons/fluent-emoji/nope.svg").status, 404u);
    EXPECT_EQ(get("/icons/fluent-emoji/dangling.svg").status, 404u);
}

TEST_F(IconsTest, NamesOfAnotherShapeAreRefused) {
    // The first target also holds a good name: one bad name refuses the whole batch. A missing or
    // empty list counts as malformed too.
    for (const std::string_view target :
         {"/icons/fluent-emoji.json?icons=grinning-face,..%2Fx", "/icons/fluent-emoji.json?icons=Grinning",
          "/icons/fluent-emoji.json?icons=a;b", "/icons/fluent-emoji.json?icons=", "/icons/fluent-emoji.json",
          "/icons/fluent-emoji.json?icons=a%27%20OR%201", "/icons/fluent-emoji/..%2F..%2Fetc.svg",
          "/icons/fluent-emoji/a/b.svg", "/icons/fluent-emoji/-x.svg"}) {
        EXPECT_EQ(get(target).status, 400u) << target;
    }
    // The list starts with a0 and the loop adds kMaxNamesPerRequest more, so it is one name over
    // the limit. Each name is well formed, which leaves the count as the reason for the refusal.
    std::string many = "/icons/fluent-emoji.json?icons=a0";
    for (std::size_t i = 1; i <= icons::kMaxNamesPerRequest; ++i) many += ",a" + std::to_string(i);
    EXPECT_EQ(get(many).status, 400u);
    EXPECT_EQ(get("/icons/other-set.json?icons=a").status, 404u);
    // No answer at all means the path isn't the service's to handle. "/iconsx" shows that the
    // prefix has to match a whole path segment.
    EXPECT_FALSE(service_->answer("/iconsx/fluent-emoji.json?icons=a"));
    EXPECT_FALSE(service_->answer("/index.html"));
}

TEST(IconStore, GarbageIsNeitherPackedNorOpened) {
    TempDir dir;
    // In turn: not an object, an icon without a body, a name with capitals and a space, a parent
    // that is a number, and a negative width.
    for (const auto* text :
         {R"([1,2])", R"({"prefix":"x","icons":{"a":{}}})", R"({"prefix":"x","icons":{"Bad Name":{"body":""}}})",
          R"({"prefix":"x","aliases":{"a":{"parent":7}}})", R"({"prefix":"x","width":-3})"}) {
        // All texts are valid JSON, and nlohmann's own exceptions don't derive from
        // std::runtime_error. The error must therefore come from the packer's checks, not slip
        // through from the JSON library.
        EXPECT_THROW(icons::pack_icon_set(json::parse(text), dir / "bad.sqlite"), std::runtime_error) << text;
        // A failed pack leaves neither the store nor its ".partial" file, so nothing half-written
        // can be opened later.
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.sqlite"));
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.sqlite.partial"));
    }
    EXPECT_THROW(icons::IconStore(dir / "missing.sqlite"), storage::StorageError);
    { std::ofstream(dir / "junk.sqlite") << "not a database"; }
    EXPECT_THROW(icons::IconStore(dir / "junk.sqlite"), storage::StorageError);
    // Without a store the service still claims the path and answers 503, so the optional is filled
    // and may be dereferenced.
    EXPECT_EQ(icons::IconService(nullptr).answer("/icons/fluent-emoji.json?icons=a")->status, 503u);
}

// The store the build packed from the npm package: the whole set, the right hand an alias.
TEST(IconStore, TheBuildsStoreHoldsTheSet) {
    // Default options lead to the store made during the build, so this test needs that step to
    // have run.
    const icons::IconStore store(icons::icon_store_path(Options{}));
    EXPECT_EQ(store.facts().prefix, "fluent-emoji");
    EXPECT_TRUE(store.find("spiral-calendar"));
    const auto right = store.find("backhand-index-pointing-right");
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(right);
    EXPECT_EQ(right->parent, "backhand-index-pointing-left");
}

// An installed program finds the store it was installed with, never the build's.
TEST(IconStore, TheInstalledStoreIsFoundBesideTheProgram) {
    // A made-up file system: choose_icon_store asks the exists callback, so the test needs no
    // installed files.
    const std::set<std::filesystem::path> present{"/home/u/.local/opt/moradune/fluent-emoji.sqlite",
                                                  "/usr/share/moradune/fluent-emoji.sqlite"};
    const auto exists = [&](const std::filesystem::path& file) { return present.count(file) > 0; };
    EXPECT_EQ(icons::choose_icon_store({}, "/home/u/.local/opt/moradune/moradune", exists),
              "/home/u/.local/opt/moradune/fluent-emoji.sqlite");
    // For a program in /usr/bin the store is found under /usr/share/moradune and not in the
    // program's own directory.
    EXPECT_EQ(icons::choose_icon_store({}, "/usr/bin/moradune-server", exists),
              "/usr/share/moradune/fluent-emoji.sqlite");
    Options configured;
    // This path isn't in the present set and is returned all the same: a configured store wins
    // without being looked for.
    configured.iconStore = "/srv/icons.sqlite";
    EXPECT_EQ(icons::choose_icon_store(configured, "/usr/bin/moradune", exists), "/srv/icons.sqlite");
    // Nothing installed beside it: the build's own store.
    EXPECT_EQ(icons::choose_icon_store({}, "/opt/elsewhere/moradune", exists), icons::icon_store_path(Options{}));
}

TEST(IconRoutes, TheServerAnswersBothFormsAndNamesItselfToTheDocuments) {
    TempDir dir;
    icons::pack_icon_set(kSet, dir / "set.sqlite");
    Options options;
    options.listenPort = 0;
    options.databaseUrl = "sqlite:" + (dir / "data.db").string();
    options.iconStore = dir / "set.sqlite";
    options.logLevel = LogLevel::error;
    Server server(options);
    // start() has to run first, as it returns the port that the system picked for listenPort 0.
    moradune::testing::HttpBrowser browser(server.start());

    // The Origin has a scheme of its own, not http, and must come back in the allow-origin header
    // for a page from there to read the answer.
    const auto set = browser.get("/icons/fluent-emoji.json?icons=backhand-index-pointing-right,nope",
                                 {{"Origin", "moradune://app"}});
    EXPECT_EQ(set.status, 200u);
    EXPECT_EQ(set.header("access-control-allow-origin"), "moradune://app");
    EXPECT_EQ(json::parse(set.body)["not_found"], json::array({"nope"}));
    const auto svg = browser.get("/icons/fluent-emoji/backhand-index-pointing-right.svg");
    EXPECT_EQ(svg.status, 200u);
    EXPECT_EQ(svg.header("content-type"), "image/svg+xml");
    // Here data.db really exists beside the store, yet the encoded slash makes the name malformed,
    // so it is refused before any lookup.
    EXPECT_EQ(browser.get("/icons/fluent-emoji/..%2Fdata.db.svg").status, 400u);
    EXPECT_EQ(browser.request("POST", "/icons/fluent-emoji.json?icons=a", "", {}).status, 405u);

    const auto port = std::to_string(server.port());
    // With no iconBase configured, the address is made from the server's own origin, including the
    // port bound at start.
    EXPECT_NE(browser.get("/config.js").body.find("\"iconBase\":\"http://127.0.0.1:" + port + "/icons\""),
              std::string::npos);
}

TEST(IconRoutes, AConfiguredIconServiceIsNamedInstead) {
    TempDir dir;
    Options options;
    options.listenPort = 0;
    options.databaseUrl = "sqlite:" + (dir / "data.db").string();
    // Nothing creates this file. The server must start without it, and the last two checks show
    // that only the icon routes suffer: 503 there, 200 for the health check.
    options.iconStore = dir / "none.sqlite";
    options.iconBase = "https://icons.example.org";
    options.logLevel = LogLevel::error;
    Server server(options);
    moradune::testing::HttpBrowser browser(server.start());
    // The configured address replaces the server's own in what pages are told; it doesn't switch
    // off the local icon routes.
    EXPECT_NE(browser.get("/config.js").body.find("\"iconBase\":\"https://icons.example.org\""), std::string::npos);
    EXPECT_EQ(browser.get("/icons/fluent-emoji/grinning-face.svg").status, 503u);
    EXPECT_EQ(browser.get("/healthz").status, 200u);
}

}  // namespace
