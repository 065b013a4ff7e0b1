#pragma once
// The install folder: where the program runs from, whether it can be replaced, and the
// replacement itself (unpacked beside it, then swapped in one step).
#include <stdexcept>
#include <string>
#include <string_view>

namespace moradune::shell::updater {

struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct InstallLocation {
    std::string folder;   // the folder that holds the running program
    std::string program;  // its file name inside the folder
    std::string path() const { return folder + "/" + program; }
};

// Read once at start-up: after a swap the running file no longer lives there.
InstallLocation install_location();

// Pure: a removable-media mount or a read-only file system counts as a disk image.
bool is_disk_image_location(std::string_view folder, bool read_only);
bool from_disk_image(const std::string& folder);

// Throws "permission denied: ..." or "read-only file system: ..." when the folder or the
// folder it sits in cannot be written by this user.
void check_writable(const std::string& folder);

// A private working folder beside the install folder (same file system), for the download.
std::string make_staging(const std::string& folder);
// Unpacks the verified archive into the staging folder, checks that it holds the program,
// and swaps it with the install folder; the old folder goes away with the staging folder.
void install_package(const std::string& archive, const std::string& staging, const InstallLocation& location);
void remove_tree(const std::string& path);

}  // namespace moradune::shell::updater
