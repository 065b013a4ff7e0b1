/*
 * Recognises the two kinds of database address by their prefix, which is matched case-sensitively.
 */
#include "storage/database_url.hpp"

namespace moradune::server::storage {

std::optional<std::filesystem::path> sqlite_path_from_url(std::string_view url) {
    constexpr std::string_view kScheme = "sqlite:";
    if (!url.starts_with(kScheme)) return std::nullopt;
    // Everything after the colon is the path as written: "sqlite:data/app.db" gives "data/app.db".
    const auto path = url.substr(kScheme.size());
    // A NUL inside the path would end it early in calls that take C strings.
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace moradune::server::storage

namespace moradune::server::storage {

bool is_postgres_url(std::string_view url) {
    if (url.find('\0') != std::string_view::npos) return false;
    return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

}  // namespace moradune::server::storage
