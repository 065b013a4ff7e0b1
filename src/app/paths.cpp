/*
 * Builds the per-user config, data, web storage and cache folder paths from GLib's base
 * directories and kAppId, creating the folders as the paths are computed.
 */
#include "app/paths.hpp"

#include <glib.h>

#include "app/identity.hpp"

namespace moradune::shell {
namespace {

// Mode 0700 applies to folders made by this call; an existing folder keeps the mode it has.
std::string ensure_dir(const std::string& path) {
    g_mkdir_with_parents(path.c_str(), 0700);
    return path;
}

std::string under(const char* base) { return std::string(base) + "/" + kAppId; }

}  // namespace

Paths program_paths() {
    Paths paths;
    paths.config_dir = ensure_dir(under(g_get_user_config_dir()));
    paths.data_dir = ensure_dir(under(g_get_user_data_dir()));
    paths.web_data_dir = ensure_dir(paths.data_dir + "/webkit");
    paths.cache_dir = ensure_dir(under(g_get_user_cache_dir()));
    return paths;
}

}  // namespace moradune::shell
