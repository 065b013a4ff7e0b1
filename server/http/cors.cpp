/*
 * Admits a single origin by exact comparison, scheme included, and echoes it back.
 */
#include "http/cors.hpp"

namespace moradune::server::http {

std::optional<std::string> allowed_cors_origin(std::string_view origin) {
    if (origin == kDesktopDocumentOrigin) return std::string(origin);
    return std::nullopt;
}

}  // namespace moradune::server::http
