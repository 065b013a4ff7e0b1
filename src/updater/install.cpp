/*
 * Replaces the program's folder with the contents of a downloaded archive. install_location finds
 * the folder, from_disk_image and check_writable tell whether it can be replaced, make_staging
 * creates a work folder beside it, and install_package unpacks there and swaps the two. Failures
 * that stop an update are thrown as InstallError with a message built from errno or from tar's own
 * output. The staging folder holds the old version after the swap, until remove_tree is called on
 * it.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace moradune::shell::updater {
namespace {

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

[[noreturn]] void fail_for(int error, const std::string& what, const std::string& path) {
    if (error == EACCES || error == EPERM) throw InstallError("permission denied: cannot " + what + " " + path);
    if (error == EROFS) throw InstallError("read-only file system: cannot " + what + " " + path);
    throw InstallError("cannot " + what + " " + path + ": " + std::strerror(error));
}

void unpack(const std::string& archive, const std::string& into) {
    // The arguments go to tar directly and not through a shell, so spaces in a path need no
    // quoting. --no-same-owner makes the files belong to the user running the update, even when
    // that is root.
    const gchar* argv[] = {"tar", "-xzf", archive.c_str(), "-C", into.c_str(), "--no-same-owner", nullptr};
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                      nullptr, nullptr, &errors, &status, &error);
    std::string message = errors ? errors : "";
    g_free(errors);
    if (!ran) {
        message = error ? error->message : "tar did not run";
        g_clear_error(&error);
        throw InstallError("cannot unpack the update: " + message);
    }
    // tar ran but exited with an error or was killed. Its stderr text is reported, in place of
    // GLib's description of the exit status.
    if (!g_spawn_check_wait_status(status, &error)) {
        g_clear_error(&error);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        throw InstallError("cannot unpack the update: " + message);
    }
}

}  // namespace

// readlink adds no terminating zero, so the string is built from the returned length. On failure
// both fields are empty, which callers have to check.
InstallLocation install_location() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::filesystem::path exe(std::string(buffer, static_cast<size_t>(length)));
    return {exe.parent_path().string(), exe.filename().string()};
}

bool is_disk_image_location(std::string_view folder, bool read_only) {
    // The closing slash limits the match to whole folder names: "/media/usb/app" counts,
    // "/mediaplayer" does not.
    return read_only || folder.rfind("/media/", 0) == 0 || folder.rfind("/run/media/", 0) == 0;
}

bool from_disk_image(const std::string& folder) {
    struct statvfs fs {};
    // If statvfs fails, the folder counts as writable here and its path alone decides.
    const bool read_only = statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
    return is_disk_image_location(folder, read_only);
}

void check_writable(const std::string& folder) {
    // The swap writes both the folder's entry in its parent and the folder's own "..".
    for (const std::string& path : {parent_of(folder), folder})
        if (access(path.c_str(), W_OK) != 0) fail_for(errno, "write", path);
}

std::string make_staging(const std::string& folder) {
    // mkdtemp replaces the six X in place and gives the folder mode 0700. For "/opt/app" the
    // result is "/opt/.Moradune-update-" plus six characters.
    std::string pattern = parent_of(folder) + "/.Moradune-update-XXXXXX";
    if (!mkdtemp(pattern.data())) fail_for(errno, "create a folder beside", folder);
    return pattern;
}

void install_package(const std::string& archive, const std::string& staging, const InstallLocation& location) {
    const std::string fresh = staging + "/new";
    // This folder becomes the install folder after the swap, so it gets the usual 0755, less the
    // umask, and not the private mode of the staging folder.
    if (mkdir(fresh.c_str(), 0755) != 0) fail_for(errno, "create", fresh);
    unpack(archive, fresh);
    struct stat program {};
    const std::string program_path = fresh + "/" + location.program;
    // Checked before anything is moved, so an unusable archive leaves the installed version
    // untouched. The program must lie at the top level of the archive.
    if (stat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        access(program_path.c_str(), X_OK) != 0)
        throw InstallError("the update holds no program named " + location.program);
    // The exchange is atomic: the install path names either the old folder or the new one at every
    // moment, and "new" in staging then holds the old version.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, location.folder.c_str(), RENAME_EXCHANGE) == 0) return;
    // Only these two codes mean that the exchange is not supported; others are real failures and
    // must not lead to the fallback.
    if (errno != EINVAL && errno != ENOSYS) fail_for(errno, "replace", location.folder);
    // A file system without the exchange: two renames, the first one undone if the second fails.
    const std::string old = staging + "/old";
    if (rename(location.folder.c_str(), old.c_str()) != 0) fail_for(errno, "replace", location.folder);
    if (rename(fresh.c_str(), location.folder.c_str()) != 0) {
        // Saved because the rename that restores the old folder may overwrite errno.
        const int error = errno;
        rename(old.c_str(), location.folder.c_str());
        fail_for(error, "replace", location.folder);
    }
}

void remove_tree(const std::string& path) {
    // Taking an error code keeps file system errors from being thrown, so a failed clean-up does
    // not fail the update.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace moradune::shell::updater
