#pragma once
// Where updates come from, set when the program is installed into a user folder: the file
// "updates.json" beside the program, {"releaseHost": "https://...", "publicKey": "<base64>"}.
// Builds from source and the Debian package carry none, so they never update themselves.
#include <string>

namespace moradune::shell::updater {

inline constexpr const char* kSettingsFile = "updates.json";

struct UpdaterSettings {
    std::string release_host;  // https, without a trailing slash; empty: updates disabled
    std::string public_key;    // base64 of the two-line minisign public-key file

    bool enabled() const { return !release_host.empty(); }
    // The release host followed by "/desktop", or empty when disabled.
    std::string release_base() const { return enabled() ? release_host + "/desktop" : std::string(); }
    std::string feed_url() const { return release_base() + "/latest.json"; }
};

struct SettingsResult {
    UpdaterSettings settings;
    std::string problem;  // why a present file was not taken, for the log
};

// Pure: the file's text in. A host that is not https or a key that does not parse
// disables updates rather than weakening them.
SettingsResult parse_updater_settings(const std::string& text);
SettingsResult read_updater_settings(const std::string& install_folder);

}  // namespace moradune::shell::updater
