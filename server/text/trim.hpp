#pragma once

#include <string>
#include <string_view>

namespace moradune::server::text {

// The one trimming rule for every text a user types (titles, names, labels): removes, at both
// ends, Unicode White_Space (U+3000 and NBSP included) and the invisible zero-width characters
// U+200B to U+200D, U+2060 and U+FEFF. A text of nothing but those trims to "". The documents
// apply the same rule, so what they show as empty the backend refuses as empty.
std::string trim(std::string_view text);

// Whether `code_point` is one that `trim` removes.
bool is_trimmed_away(char32_t code_point);

}  // namespace moradune::server::text
