#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace moradune::server::storage {

// The file of a "sqlite:PATH" address; none for any other form.
std::optional<std::filesystem::path> sqlite_path_from_url(std::string_view url);

// A libpq connection URI: "postgresql://..." or "postgres://...".
bool is_postgres_url(std::string_view url);

}  // namespace moradune::server::storage
