#pragma once

#include <stdexcept>

namespace moradune::server::storage {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace moradune::server::storage
