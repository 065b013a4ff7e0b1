#pragma once
// The release feed ("/desktop/latest.json" under the release host) and the package rules
// that bind a signed archive to its version.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moradune::shell::updater {

inline constexpr const char* kTarget = "linux-x86_64";

struct FeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature_file;  // the minisign signature file, decoded from the feed's base64
};

// Throws FeedError for garbage, a bad version, or no url or signature for this target.
Release parse_feed(std::string_view json_text);

// The release when its version is newer than the running one, else none: never a downgrade.
std::optional<Release> newer_release(Release release, std::string_view current_version);

// "Moradune_<version>_x86_64.tar.gz"
std::string package_name(std::string_view version);

// The trusted comment must name this package and version (tab-separated "file:" and
// "version:" fields), so an older signed package cannot pass for a newer one.
void check_trusted_comment(std::string_view comment, std::string_view version);

}  // namespace moradune::shell::updater
