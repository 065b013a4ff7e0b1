#pragma once
// Semantic-version texts ("1.2.3", "1.2.3-beta.2+build.5") and their order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::shell::updater {

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is dropped
};

// None for anything that is not a semantic version (a leading "v" is allowed, as feeds write it).
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive, by precedence: a pre-release sorts before its release.
int compare(const SemVer& a, const SemVer& b);

}  // namespace moradune::shell::updater
