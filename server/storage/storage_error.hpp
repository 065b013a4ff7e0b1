#pragma once

#include <stdexcept>

namespace moradune::server::storage {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace moradune::server::storage

namespace moradune::server::storage {

// The database file is no longer the one that was opened (deleted or replaced) or can no
// longer be written: a write would be lost, so none is tried. The message says which.
class StorageUnavailable : public StorageError {
public:
    using StorageError::StorageError;
};

}  // namespace moradune::server::storage
