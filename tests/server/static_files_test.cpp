/*
 * Checks how a request target becomes a file under the web root, in two stages. The parameterised
 * cases drive the text mapping, which yields a relative path or nothing; the fixture then builds a
 * real tree with symlinks and asks the lookup for the resolved file. Dot segments can be refused
 * from the text, while a link that leaves the root shows up just on disk, so both stages need
 * their own cases. A last test pins content types by extension.
 */
#include "http/mime.hpp"
#include "http/static_files.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using moradune::server::http::locate_static_file;
using moradune::server::http::mime_type_for;
using moradune::server::http::static_relative_path;

struct PathCase {
    const char* target;
    const char* relative;  // nullptr: refused
};

class StaticPath : public testing::TestWithParam<PathCase> {};

TEST_P(StaticPath, MapsTheRequestPathInsideTheRoot) {
    const auto result = static_relative_path(GetParam().target);
    if (GetParam().relative == nullptr) {
        // The dereference is evaluated when the expectation fails, so a result exists by then and
        // can be printed.
        EXPECT_FALSE(result) << *result;
    } else {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->string(), GetParam().relative);
        EXPECT_TRUE(result->is_relative());
    }
}

// Empty and "." segments drop out, a trailing slash gets index.html and escapes become raw bytes.
// "..." and "a..b" pass because they are names, not a ".." segment.
INSTANTIATE_TEST_SUITE_P(Accepted, StaticPath,
                         testing::Values(PathCase{"/", "index.html"}, PathCase{"/quick.html", "quick.html"},
                                         PathCase{"/assets/app-1a2b.js", "assets/app-1a2b.js"},
                                         PathCase{"/docs/", "docs/index.html"}, PathCase{"/a/./b//c", "a/b/c"},
                                         PathCase{"//etc/passwd", "etc/passwd"},
                                         PathCase{"/%E6%97%A5%20x.txt", "\xE6\x97\xA5 x.txt"}, PathCase{"/...", "..."},
                                         PathCase{"/a..b", "a..b"}));

// "/a/.." would land on the root itself and is still refused: ".." is rejected, not resolved. The
// "%2E" and "%2f" cases need decoding to come before the segment check.
INSTANTIATE_TEST_SUITE_P(Refused, StaticPath,
                         testing::Values(PathCase{"/../secret", nullptr}, PathCase{"/a/../../secret", nullptr},
                                         PathCase{"/a/..", nullptr}, PathCase{"/%2e%2e/secret", nullptr},
                                         PathCase{"/%2E%2E%2Fsecret", nullptr}, PathCase{"/..%2fsecret", nullptr},
                                         PathCase{"/a%00.html", nullptr}, PathCase{"/%zz", nullptr},
                                         PathCase{"/%4", nullptr}, PathCase{"relative/path", nullptr},
                                         PathCase{"http://host/index.html", nullptr}, PathCase{"*", nullptr},
                                         PathCase{"", nullptr}));

class StaticFiles : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "www/assets");
        std::filesystem::create_directories(dir / "www/empty");
        write(dir / "www/index.html", "<!doctype html>");
        write(dir / "www/assets/app.js", "1");
        write(dir / "secret.txt", "secret");
        std::filesystem::create_symlink(dir / "secret.txt", dir / "www/leak.txt");
        std::filesystem::create_symlink(dir.path(), dir / "www/up");
        std::filesystem::create_symlink(dir / "www/assets/app.js", dir / "www/alias.js");
        // Canonical, because answers are compared as resolved paths and the temporary directory
        // may itself be reached through a link.
        root = std::filesystem::canonical(dir / "www");
    }

    static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

    TempDir dir;
    std::filesystem::path root;
};

TEST_F(StaticFiles, FindsFilesAndDirectoryIndexes) {
    EXPECT_EQ(locate_static_file(root, "/"), root / "index.html");
    EXPECT_EQ(locate_static_file(root, "/assets/app.js"), root / "assets/app.js");
    EXPECT_EQ(locate_static_file(root, "/alias.js"), root / "assets/app.js");
}

TEST_F(StaticFiles, RefusesWhatIsMissingOrLeadsOutside) {
    // "/empty" and "/assets" exist, but hold no index.html.
    for (const auto* target : {"/missing.js", "/empty", "/assets", "/leak.txt", "/up/secret.txt", "/../secret.txt"}) {
        EXPECT_FALSE(locate_static_file(root, target)) << target;
    }
}

TEST(Mime, TypesByExtensionInAnyCase) {
    EXPECT_EQ(mime_type_for("index.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_type_for("a/b.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mime_type_for("x.woff2"), "font/woff2");
    EXPECT_EQ(mime_type_for("done.wav"), "audio/wav");
    EXPECT_EQ(mime_type_for("Makefile"), "application/octet-stream");
}

}  // namespace
