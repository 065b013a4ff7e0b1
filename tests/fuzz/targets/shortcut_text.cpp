// The shortcut's text form: any text parses or is refused without a fault; a parsed
// shortcut has a key from the table and only modifier bits, and its written form parses
// back to the same combination and is written the same way again.

#include "check.hpp"
#include "hotkey/shortcut_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hotkey = moradune::shell::hotkey;
namespace platform = moradune::shell::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto combo = hotkey::parse_shortcut(text);
    if (!combo) return 0;
    FUZZ_CHECK(combo->modifiers != 0 && (combo->modifiers & ~platform::kModifierMask) == 0);
    FUZZ_CHECK(hotkey::key_name(combo->key).has_value());
    const std::string written = hotkey::shortcut_text(*combo);
    FUZZ_CHECK(!written.empty());
    const auto again = hotkey::parse_shortcut(written);
    FUZZ_CHECK(again == combo);
    FUZZ_CHECK(hotkey::shortcut_text(*again) == written);
    return 0;
}
