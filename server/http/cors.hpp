#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::http {

// The origin of the documents inside the desktop program.
inline constexpr std::string_view kDesktopDocumentOrigin = "moradune://app";

// The origin to name in Access-Control-Allow-Origin for a cross-origin request, or none
// when that origin may not read our answers. Pages served by this server itself are
// same-origin and need no header.
std::optional<std::string> allowed_cors_origin(std::string_view origin);

// What a preflight lets those origins send: the session API's reads, its JSON posts.
inline constexpr std::string_view kCorsAllowedMethods = "GET, POST";
inline constexpr std::string_view kCorsAllowedHeaders = "Content-Type";
inline constexpr int kCorsMaxAgeSeconds = 600;

}  // namespace moradune::server::http
