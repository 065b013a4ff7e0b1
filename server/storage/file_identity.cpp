/*
 * Compares what the path leads to now with the device and inode noted at construction, then checks
 * that it can be written. The path is looked up afresh each time, since an open descriptor would
 * go on reaching a deleted file.
 */
#include "storage/file_identity.hpp"

#include "log/log.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace moradune::server::storage {

FileIdentity::FileIdentity(std::filesystem::path file, bool log_changes)
    : file_(std::move(file)), log_changes_(log_changes) {
    struct stat status {};
    if (::stat(file_.c_str(), &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

std::optional<FileIdentity::Fault> FileIdentity::fault() const {
    std::optional<Fault> fault;
    struct stat status {};
    struct statvfs volume {};
    const auto name = "the database file " + file_.string();
    if (::stat(file_.c_str(), &status) != 0) {
        fault = Fault{"deleted", name + " was deleted"};
    } else if (status.st_dev != device_ || status.st_ino != inode_) {
        // Inode numbers are unique only within one device, so both have to match.
        fault = Fault{"replaced", name + " was replaced by another file"};
    } else if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
               (::statvfs(file_.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)) {
        // Any one write bit is enough to pass; a read-only mount is a fault whatever the bits say.
        fault = Fault{"readOnly", name + " is read-only"};
    }
    // The plain load keeps the usual unchanged case cheap. When several threads see a new fault
    // together, exchange gives false to just one of them, and that one logs it.
    if (log_changes_ && fault.has_value() != reported_.load()) {
        if (!reported_.exchange(fault.has_value()) && fault) {
            log::error(fault->message + ": writes are refused");
        } else if (!fault) {
            log::info(name + " can be written again");
        }
    }
    return fault;
}

}  // namespace moradune::server::storage
