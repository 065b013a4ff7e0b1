#pragma once

#include "config/options.hpp"

#include <filesystem>

namespace moradune::server::icons {

// The packed icon store the service reads: the configured file, else the one the build
// packed. The one place that knows where the store lives.
std::filesystem::path icon_store_path(const Options& options);

}  // namespace moradune::server::icons
