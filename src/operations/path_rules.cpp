/*
 * Works on path text alone, without touching the file system. segments splits a path and normalize
 * rebuilds it from the parts that remain; join and resolve put their arguments together and leave
 * the rest to normalize. basename and dirname drop trailing slashes first, and extname works on
 * the basename.
 */
#include "operations/path_rules.hpp"

namespace moradune::shell::paths {
namespace {

// An empty stretch between slashes gives no part, so "a//b/" yields "a" and "b". The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> out;
    for (std::string_view part : segments(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." removes the part before it, unless that is itself a kept "..". At the root it
            // is dropped, while a relative path keeps it: "/a/../../b" gives "/b" and "a/../../b"
            // gives "../b".
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (!absolute) {
                out.push_back(part);
            }
            continue;
        }
        out.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i) result += '/';
        result += out[i];
    }
    if (result.empty()) return absolute ? "/" : ".";
    if (trailing && result != "/") result += '/';
    return result;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view current_dir) {
    std::string path;
    // Stops at the rightmost absolute part: with "/x", "/y" and "z" the path grows from "z" to
    // "/y/z", and "/x" is not read.
    for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
        if (it->empty()) continue;
        path = path.empty() ? *it : *it + "/" + path;
    }
    if (!is_absolute(path)) path = std::string(current_dir) + (path.empty() ? "" : "/" + path);
    return std::string(strip_trailing_slashes(normalize(path)));
}

std::string basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    const size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // An extension that makes up the whole name stays, so ".txt" with ext ".txt" is still ".txt".
    if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext)
        base.remove_suffix(ext.size());
    return std::string(base);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    // "/a//b" is first cut to "/a/", so it needs stripping again to give "/a".
    return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string extname(std::string_view path) {
    const std::string base = basename(path);
    const size_t dot = base.rfind('.');
    // A dot at the start marks a hidden name, not an extension: ".profile" gives an empty string,
    // "a.tar.gz" gives ".gz".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

}  // namespace moradune::shell::paths
