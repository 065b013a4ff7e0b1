#pragma once
// Open-file descriptors: the limit the service lives within, and one held back so that a
// full table can still accept a connection and refuse it instead of leaving it queued.

#include <cstddef>

namespace moradune::server::http {

// Raises the soft limit on open files to the hard one; answers the soft limit in force.
std::size_t raise_open_file_limit();

// Descriptors kept free for the database, its journal, logs and the resolver: the
// connection limit is lowered to leave them.
inline constexpr std::size_t kReservedDescriptors = 64;

// The connection limit that fits within `open_files`.
std::size_t connections_within(std::size_t wanted, std::size_t open_files);

class SpareDescriptor {
public:
    SpareDescriptor();  // opens /dev/null
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Gives the descriptor back to the system for a moment; true when there was one.
    bool release();
    // Takes one again (after the moment has passed); false while the table is still full.
    bool take();

private:
    int fd_ = -1;
};

}  // namespace moradune::server::http
