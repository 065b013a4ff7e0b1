#pragma once
#include <string>

namespace moradune::server::storage {

// A fresh record id: 128 random bits as 26 lower-case base32 characters. Clients treat ids
// as opaque text and compare them only for equality.
std::string new_id();

// `bytes` random bytes as base64url without padding: tokens, challenges, secrets.
std::string random_token(std::size_t bytes = 32);

}  // namespace moradune::server::storage
