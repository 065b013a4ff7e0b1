#pragma once

#include <stdexcept>
#include <string>

namespace moradune::server::storage {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database file is no longer the one that was opened (deleted or replaced) or can no
// longer be written: a write would be lost, so none is tried. `fault()` is "deleted",
// "replaced" or "readOnly"; the message says it in words.
class StorageUnavailable : public StorageError {
public:
    StorageUnavailable(std::string fault, const std::string& message)
        : StorageError(message), fault_(std::move(fault)) {}
    const std::string& fault() const noexcept { return fault_; }

private:
    std::string fault_;
};

}  // namespace moradune::server::storage
