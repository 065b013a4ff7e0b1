#pragma once
// Text rules of selection capture, on UTF-8 counted in Unicode scalar values.
#include <optional>
#include <string>
#include <string_view>

namespace moradune::shell::selection {

inline constexpr size_t kLongestResult = 300;

// Runs of Unicode white space become one space, the ends are trimmed, and the result is cut
// to its first 300 characters; none when nothing is left. Invalid UTF-8 reads as U+FFFD.
std::optional<std::string> normalize(std::string_view text);

// Trims Unicode white space at both ends (the shortcut file's rule).
std::string trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace moradune::shell::selection
