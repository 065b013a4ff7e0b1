/*
 * Turns version texts into SemVer values and orders them. parse_semver cuts the text from the
 * back: build metadata first, then the pre-release, then the three core numbers, and gives up at
 * the first part that breaks a rule. compare relies on what parsing has checked, above all that
 * numeric identifiers carry no leading zeros.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace moradune::shell::updater {
namespace {

// False for an empty text, so an empty part never counts as a number.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" passes but "01" does not, and a value too large for unsigned long long gives nothing instead
// of wrapping.
std::optional<unsigned long long> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers' checks then refuse them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool identifier_ok(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // Build metadata goes first because it may hold dashes itself: "1.2.3+a-b" has no pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (const auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer version;
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) return std::nullopt;
            version.prerelease.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare(const SemVer& a, const SemVer& b) {
    for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    if (a.prerelease.empty() || b.prerelease.empty())
        return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
    for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
        const std::string& x = a.prerelease[i];
        const std::string& y = b.prerelease[i];
        if (x == y) continue;
        const bool x_number = all_digits(x), y_number = all_digits(y);
        // Without leading zeros the longer number is the larger, so digits of any length compare
        // without conversion: "9" is shorter than "10" and sorts first.
        if (x_number && y_number) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
        if (x_number != y_number) return x_number ? -1 : 1;
        return x < y ? -1 : 1;
    }
    // All shared identifiers are equal here, so the longer list wins: "alpha" sorts before
    // "alpha.1".
    return a.prerelease.size() == b.prerelease.size() ? 0 : (a.prerelease.size() < b.prerelease.size() ? -1 : 1);
}

}  // namespace moradune::shell::updater
