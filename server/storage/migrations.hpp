#pragma once

#include <span>
#include <string_view>

namespace moradune::server::storage {

// The schema's history: migration i (from 0) brings the database to version i + 1.
// Entries are only ever appended, never edited.
std::span<const std::string_view> schema_migrations();

}  // namespace moradune::server::storage
