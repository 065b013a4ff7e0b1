#pragma once
// A fuzz target's property: a failed one aborts, which libFuzzer and the replay driver both
// count as a crash, in optimised builds too (unlike assert).

#include <cstdio>
#include <cstdlib>

namespace moradune::fuzz {

[[noreturn]] inline void property_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace moradune::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::moradune::fuzz::property_failed(#condition, __FILE__, __LINE__))
