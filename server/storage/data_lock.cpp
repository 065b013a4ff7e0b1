/*
 * Takes an exclusive flock on a file without waiting, then writes the process id into it so that a
 * refused opener can name the holder. The lock belongs to the open descriptor, so it lasts as long
 * as that stays open, and what the file contains has no say in who holds it. The directory helper
 * works on its own and shares only the error text.
 */
#include "storage/data_lock.hpp"

#include "storage/storage_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moradune::server::storage {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// The lock file names the process that holds it, for the message a second opener gets.
std::string holder_of(int fd) {
    // One byte is held back from the read, so the buffer always ends in a zero.
    char buffer[32] = {};
    const auto length = pread(fd, buffer, sizeof buffer - 1, 0);
    std::string pid(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    // An empty file, as between the holder's lock and its write, or anything but digits gives the
    // general wording.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "another process";
    return "process " + pid;
}

}  // namespace

DataLock::DataLock(std::filesystem::path lockFile) : path_(std::move(lockFile)) {
    // Opened without O_TRUNC, since at this point the file may still carry another holder's id.
    // O_CLOEXEC keeps an executed child program from inheriting the descriptor and holding the
    // lock on.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw StorageError("cannot open lock file " + path_.string() + ": " + system_error_text(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because reading the holder and closing the file can both overwrite errno.
        const int error = errno;
        const auto holder = error == EWOULDBLOCK ? holder_of(fd_) : std::string();
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw StorageError("the data at " + path_.parent_path().string() + " is in use by " + holder + " (lock " +
                               path_.string() + ")");
        }
        throw StorageError("cannot lock " + path_.string() + ": " + system_error_text(error));
    }
    const auto pid = std::to_string(::getpid()) + "\n";
    // Emptied only once the lock is held; otherwise a shorter id would leave the tail of a longer
    // one behind it.
    if (::ftruncate(fd_, 0) == 0) {
        // Only informative: a failed write leaves the lock itself intact.
        [[maybe_unused]] const auto written = ::pwrite(fd_, pid.data(), pid.size(), 0);
    }
}

DataLock::~DataLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

// The source is left with -1, so its destructor closes nothing and the lock is released once, by
// the new owner.
DataLock::DataLock(DataLock&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

void create_private_directories(const std::filesystem::path& directory) {
    if (directory.empty()) return;
    std::filesystem::path partial;
    for (const auto& part : directory) {
        // Grows one part at a time, parents first: "/a/b" tries "/", "/a" and then "/a/b".
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        throw StorageError("cannot create directory " + partial.string() + ": " + system_error_text(errno));
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the final path is
    // checked here.
    if (!std::filesystem::is_directory(directory)) {
        throw StorageError(directory.string() + " is not a directory");
    }
}

}  // namespace moradune::server::storage
