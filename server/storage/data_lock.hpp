#pragma once

#include <filesystem>

namespace moradune::server::storage {

// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime, so
// that no second process serves the same data. Throws StorageError when it is taken.
class DataLock {
public:
    explicit DataLock(std::filesystem::path lockFile);
    ~DataLock();
    DataLock(DataLock&& other) noexcept;
    DataLock& operator=(DataLock&&) = delete;
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates the missing directories of `directory`, each with mode 0700.
void create_private_directories(const std::filesystem::path& directory);

}  // namespace moradune::server::storage
