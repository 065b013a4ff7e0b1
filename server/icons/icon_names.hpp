#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moradune::server::icons {

// The icon set's own name shape: lower-case letters, digits and single hyphens inside,
// at most 64 characters. Nothing else reaches the store or an answer.
bool is_icon_name(std::string_view name);

inline constexpr std::size_t kMaxNamesPerRequest = 100;

// The names of an "icons=a,b,..." query value (commas may arrive as %2C), in order and
// without repeats; none when the list is empty, too long, or holds a name of another shape.
std::optional<std::vector<std::string>> parse_icon_list(std::string_view value);

}  // namespace moradune::server::icons
