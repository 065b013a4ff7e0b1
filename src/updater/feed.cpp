/*
 * Reads the update feed and decides whether its release may be offered and which package belongs
 * to it. parse_feed turns the JSON into a Release or throws FeedError, and newer_release then
 * drops a release that is not ahead of the running version. check_trusted_comment ties a signed
 * package to a version by the name that package_name builds. It judges only the wording, so the
 * comment has to come from a signature that has already been verified.
 */
#include "updater/feed.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "updater/minisign.hpp"
#include "updater/semver.hpp"

namespace moradune::shell::updater {
namespace {

// A missing field and one of another type both read as empty, so one empty() test in the caller
// covers every case.
std::string text_field(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Splits at tabs and keeps empty fields: "a\t\tb" gives "a", "" and "b". The views point into
// comment, which must outlive them.
std::vector<std::string_view> fields(std::string_view comment) {
    std::vector<std::string_view> result;
    size_t start = 0;
    while (start <= comment.size()) {
        const size_t end = comment.find('\t', start);
        result.push_back(comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace

Release parse_feed(std::string_view json_text) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // is caught by the next test.
    const auto feed = nlohmann::json::parse(json_text, nullptr, false);
    if (!feed.is_object()) throw FeedError("the update feed is not a JSON object");
    Release release;
    release.version = text_field(feed, "version");
    if (!parse_semver(release.version)) throw FeedError("the update feed's version is not a semantic version");
    release.notes = text_field(feed, "notes");
    // Notes and date may be absent and are then empty; version, url and signature are required.
    release.pub_date = text_field(feed, "pub_date");
    const auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(kTarget) ||
        !(*platforms)[kTarget].is_object())
        throw FeedError(std::string("the update feed has no package for ") + kTarget);
    const auto& target = (*platforms)[kTarget];
    release.url = text_field(target, "url");
    if (release.url.empty()) throw FeedError(std::string("the update feed's ") + kTarget + " entry has no url");
    const std::string signature = text_field(target, "signature");
    if (signature.empty()) throw FeedError(std::string("the update feed's ") + kTarget + " entry has no signature");
    gsize length = 0;
    guchar* bytes = g_base64_decode(signature.c_str(), &length);
    // Copied by length before the GLib buffer is freed.
    release.signature_file.assign(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    if (release.signature_file.empty()) throw FeedError("the update feed's signature is not base64");
    return release;
}

std::optional<Release> newer_release(Release release, std::string_view current_version) {
    const auto offered = parse_semver(release.version);
    const auto current = parse_semver(current_version);
    // Equal versions give none as well: 1.3.0 is offered to 1.2.0, but 1.2.0 is not offered to
    // itself.
    if (!offered || !current || compare(*offered, *current) <= 0) return std::nullopt;
    return release;
}

// check_trusted_comment compares this name byte for byte, so a change here rejects packages signed
// under the former pattern.
std::string package_name(std::string_view version) { return "Moradune_" + std::string(version) + "_x86_64.tar.gz"; }

void check_trusted_comment(std::string_view comment, std::string_view version) {
    const std::string file = "file:" + package_name(version);
    const std::string named_version = "version:" + std::string(version);
    bool has_file = false, has_version = false;
    for (const auto field : fields(comment)) {
        // Whole fields must be equal, in any order, and other fields are ignored. For 1.4.0,
        // "version:1.4.0" counts and "version:1.4.0-beta" does not.
        has_file = has_file || field == file;
        has_version = has_version || field == named_version;
    }
    if (!has_file || !has_version)
        throw minisign::MinisignError("signature's trusted comment does not name " + package_name(version) +
                                      " version " + std::string(version) + ": \"" + std::string(comment) + "\"");
}

}  // namespace moradune::shell::updater
