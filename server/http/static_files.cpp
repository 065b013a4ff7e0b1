/*
 * Turns the path of a request into a file under the web root. The path is first checked and
 * normalised as text, without touching the disk; the result is then joined to the root and
 * resolved, and the resolved file must still lie under the root. Each refusal is reported as
 * nullopt, so a caller of the last step cannot tell a malformed path from an absent file.
 */
#include "http/static_files.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace moradune::server::http {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares whole path components, so /srv/web2 is not within /srv/web although the text begins
// alike. `root` has to be free of symbolic links and dots, as canonical() leaves it, because the
// candidate is resolved that way.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    const auto [root_end, _] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return root_end == root.end();
}

}  // namespace

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::filesystem::path> static_relative_path(std::string_view requestPath) {
    if (!requestPath.starts_with('/')) return std::nullopt;
    // Decoding comes before splitting, so %2e%2e is seen as ".." and %2f as a separator.
    const auto decoded = percent_decoded(requestPath);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;

    std::filesystem::path relative;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment == "..") return std::nullopt;
        if (segment.empty() || segment == ".") continue;
        relative /= std::filesystem::path(segment);
    }
    if (relative.empty() || decoded->ends_with('/')) relative /= "index.html";
    return relative;
}

std::optional<std::filesystem::path> locate_static_file(const std::filesystem::path& canonicalRoot,
                                                        std::string_view requestPath) {
    const auto relative = static_relative_path(requestPath);
    if (!relative) return std::nullopt;
    std::error_code error;
    auto file = std::filesystem::canonical(canonicalRoot / *relative, error);
    if (error || !is_within(canonicalRoot, file)) return std::nullopt;
    if (std::filesystem::is_directory(file, error)) {
        // index.html may itself be a symbolic link, so it is resolved and checked again.
        file = std::filesystem::canonical(file / "index.html", error);
        if (error || !is_within(canonicalRoot, file)) return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

}  // namespace moradune::server::http
