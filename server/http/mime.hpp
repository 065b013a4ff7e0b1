#pragma once

#include <filesystem>
#include <string_view>

namespace moradune::server::http {

// The Content-Type for a file, by its extension (any case); "application/octet-stream" when unknown.
std::string_view mime_type_for(const std::filesystem::path& file);

}  // namespace moradune::server::http
