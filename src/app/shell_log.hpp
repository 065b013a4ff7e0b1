#pragma once
// The shell writes through the same facade as the embedded backend.
#include "log/log.hpp"

namespace moradune::shell {
namespace log = ::moradune::server::log;
}
