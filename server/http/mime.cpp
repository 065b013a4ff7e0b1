/*
 * Maps a file's extension to a Content-Type by a linear search through a fixed table. The returned
 * views point at string literals, so callers may keep them.
 */
#include "http/mime.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace moradune::server::http {
namespace {

// Suffixes must be lower case and include the dot, as the lookup compares them with a lowered
// extension. The size must equal the number of rows: a larger one leaves empty pairs, whose empty
// suffix would match files without an extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::string_view mime_type_for(const std::filesystem::path& file) {
    // Only the last suffix counts: "app.js.map" is looked up as ".map". A name such as ".html" has
    // no extension at all.
    auto extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == extension) return type;
    }
    return "application/octet-stream";
}

}  // namespace moradune::server::http
