#include "icons/store_location.hpp"

#ifndef MORADUNE_ICON_STORE_DEFAULT
#error "MORADUNE_ICON_STORE_DEFAULT names the store the build packs"
#endif

namespace moradune::server::icons {

std::filesystem::path icon_store_path(const Options& options) {
    return options.iconStore.value_or(std::filesystem::path(MORADUNE_ICON_STORE_DEFAULT));
}

}  // namespace moradune::server::icons
