#pragma once
// The short code that ties a browser sign-in to the desktop program that started it: the
// program shows it, the connect page asks for it. It follows from the challenge, so the two
// agree on it without storing it; typing it proves that the person at the browser sees the
// screen of the program that started the sign-in. Pure.

#include <string>
#include <string_view>

namespace moradune::server::auth {

// Eight letters and digits without the look-alikes (0 O 1 I), as "ABCD-EFGH".
std::string confirmation_code(std::string_view challenge);

// Whether `typed` is the challenge's code, ignoring case, spaces and hyphens.
bool confirmation_code_matches(std::string_view typed, std::string_view challenge);

}  // namespace moradune::server::auth
