// The documents that describe the code stay true: the committed function reference is what the
// server prints of its own registry, and the map of the code names only paths that exist.

#include "functions/reference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;
const std::filesystem::path kSource = MORADUNE_SOURCE_DIR;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, read);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

TEST(FunctionReference, TheCommittedReferenceIsWhatTheServerDescribes) {
    const Json described = Json::parse(output_of(std::string(MORADUNE_SERVER_BINARY) + " --describe-functions"));
    ASSERT_GT(described["functions"].size(), 40u);
    std::set<std::string> defined;
    for (const auto& [name, schema] : described["$defs"].items()) defined.insert("#/$defs/" + name);
    // Every record a result names is in the reference.
    const std::regex reference("\"\\$ref\":\"([^\"]+)\"");
    const std::string text = described.dump();
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it)
        EXPECT_TRUE(defined.count((*it)[1])) << (*it)[1];

    const std::string generated = moradune::server::functions::functions_markdown(described);
    EXPECT_EQ(output_of(std::string(MORADUNE_SERVER_BINARY) + " --describe-functions=markdown"), generated);
    EXPECT_TRUE(file_text(kSource / "docs/functions.md") == generated)
        << "docs/functions.md differs from the registry's descriptions: run `make functions-doc` and commit it";
    for (const auto& function : described["functions"]) {
        const std::string name = function["name"];
        EXPECT_NE(generated.find("\n### " + name + "\n"), std::string::npos) << name;
    }
    EXPECT_NE(file_text(kSource / "docs/protocol.md").find("(functions.md)"), std::string::npos);
}

// Backticked paths under the repository's top folders, as the architecture page names them.
TEST(DocsPaths, ArchitectureNamesOnlyPathsThatExist) {
    const std::string text = file_text(kSource / "docs/architecture.md");
    const std::regex path("`((?:src|server|web|tests|docs|bench|scripts)/[A-Za-z0-9_./*\\-]*)`");
    std::size_t named = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), path), end; it != end; ++it, ++named) {
        std::string name = (*it)[1];
        // A glob names the folder it starts in.
        if (const auto star = name.find('*'); star != std::string::npos) name = name.substr(0, star);
        EXPECT_TRUE(std::filesystem::exists(kSource / name)) << "docs/architecture.md names " << (*it)[1];
    }
    EXPECT_GT(named, 30u);
}

}  // namespace
