/*
 * Loads the update settings and checks them before anything uses them. A refusal returns default
 * settings, whose empty host means disabled, together with the reason.
 */
#include "updater/settings.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "updater/minisign.hpp"

namespace moradune::shell::updater {

SettingsResult parse_updater_settings(const std::string& text) {
    // With exceptions off, malformed JSON gives a discarded value, which fails the is_object test
    // below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("releaseHost") || !json["releaseHost"].is_string() ||
        !json.contains("publicKey") || !json["publicKey"].is_string())
        return {{}, "update settings need releaseHost and publicKey texts"};
    std::string host = json["releaseHost"].get<std::string>();
    while (!host.empty() && host.back() == '/') host.pop_back();
    // The prefix alone is 8 characters, so something must follow it.
    if (host.rfind("https://", 0) != 0 || host.size() <= 8) return {{}, "the release host must be an https address"};
    const std::string key = json["publicKey"].get<std::string>();
    try {
        // Parsed only as a check; the text itself is kept and parsed again at install time.
        minisign::parse_public_key_setting(key);
    } catch (const std::exception& error) {
        return {{}, error.what()};
    }
    return {{host, key}, {}};
}

SettingsResult read_updater_settings(const std::string& install_folder) {
    std::ifstream in(install_folder + "/" + kSettingsFile);
    // A file that cannot be opened is no problem to report: both fields stay empty.
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return parse_updater_settings(text.str());
}

}  // namespace moradune::shell::updater
