#pragma once
// The shortcut table's keys by physical position: XKB names the place of a key on the
// keyboard ("AC01" is where a US keyboard has A), whatever the layout prints on it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace moradune::shell::platform::x11 {

std::optional<int64_t> table_code(std::string_view xkb_name);

}  // namespace moradune::shell::platform::x11
