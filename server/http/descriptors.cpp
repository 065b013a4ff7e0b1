/*
 * Raises the process's open-file limit, derives a connection limit from it and keeps one
 * descriptor in reserve.
 */
#include "http/descriptors.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace moradune::server::http {

std::size_t raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // RLIM_INFINITY is no usable count, so about a million stands in for it.
    if (limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connections_within(std::size_t wanted, std::size_t open_files) {
    // 1024 files leave room for 960 connections; at 128 or fewer, half are used, so 100 gives 50.
    const auto room = open_files > 2 * kReservedDescriptors ? open_files - kReservedDescriptors : open_files / 2;
    return std::max<std::size_t>(1, std::min(wanted, room));
}

SpareDescriptor::SpareDescriptor() { take(); }

SpareDescriptor::~SpareDescriptor() { release(); }

bool SpareDescriptor::release() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

bool SpareDescriptor::take() {
    // Does nothing while a descriptor is held, so repeated calls do not leak.
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

}  // namespace moradune::server::http
