/*
 * Finds the icon store file for the running program. icon_store_path() supplies the program's real
 * path and a file test, and choose_icon_store() applies the order of preference without touching
 * the disk itself.
 */
#include "icons/store_location.hpp"

#include <system_error>

#ifndef MORADUNE_ICON_STORE_DEFAULT
#error "MORADUNE_ICON_STORE_DEFAULT names the store the build packs"
#endif

namespace moradune::server::icons {

std::filesystem::path choose_icon_store(const Options& options, const std::filesystem::path& program,
                                        const std::function<bool(const std::filesystem::path&)>& exists) {
    // A configured path is returned without testing that it exists, so a wrong setting is not
    // hidden by another store.
    if (options.iconStore) return *options.iconStore;
    if (!program.empty()) {
        const auto folder = program.parent_path();
        for (const auto& installed : {folder / kIconStoreFile, folder / ".." / "share" / "moradune" / kIconStoreFile}) {
            // Drops the "..": /usr/bin/../share/moradune becomes /usr/share/moradune.
            const auto candidate = installed.lexically_normal();
            if (exists(candidate)) return candidate;
        }
    }
    return MORADUNE_ICON_STORE_DEFAULT;
}

std::filesystem::path icon_store_path(const Options& options) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the empty path skips the installed places and leaves the build's
    // store.
    return choose_icon_store(options, error ? std::filesystem::path() : program, [](const std::filesystem::path& file) {
        std::error_code ignored;
        return std::filesystem::is_regular_file(file, ignored);
    });
}

}  // namespace moradune::server::icons
