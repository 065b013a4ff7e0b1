#pragma once

#include "config/options.hpp"

#include <filesystem>
#include <functional>

namespace moradune::server::icons {

inline constexpr const char* kIconStoreFile = "fluent-emoji.sqlite";

// Pure: the configured store; else the one installed with the program, either beside it (a
// user-folder install) or in <prefix>/share/moradune next to <prefix>/bin (the package); else
// the one the build packed.
std::filesystem::path choose_icon_store(const Options& options, const std::filesystem::path& program,
                                        const std::function<bool(const std::filesystem::path&)>& exists);

// The packed icon store the service reads, for the running program. The one place that knows
// where the store lives.
std::filesystem::path icon_store_path(const Options& options);

}  // namespace moradune::server::icons
