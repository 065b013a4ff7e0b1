// The captured selection's normalising. From any bytes: none exactly when trimming leaves
// nothing; otherwise valid UTF-8 of 1 to 300 scalar values whose only white space is single
// spaces, none at the start and at the end only a space the cut left; from valid UTF-8, the
// text's other characters in order, all of them when nothing was cut; normalising again
// changes nothing but that cut space. Trimming gives valid UTF-8 without white space at
// either end, and trimming again changes nothing.

#include "check.hpp"
#include "selection/normalize.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace selection = moradune::shell::selection;

namespace {

// The scalar values of valid UTF-8: each starts at a byte that is not a continuation byte.
std::vector<std::string_view> scalars(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Trimming is the oracle of what counts as white space; remembered, as it is asked per character.
bool is_white_space(std::string_view scalar) {
    static std::unordered_map<std::string, bool> known;
    const auto [it, added] = known.try_emplace(std::string(scalar), false);
    if (added) it->second = selection::trim_white_space(scalar).empty();
    return it->second;
}

std::vector<std::string_view> without_white_space(const std::vector<std::string_view>& chars) {
    std::vector<std::string_view> out;
    for (const auto c : chars)
        if (!is_white_space(c)) out.push_back(c);
    return out;
}

void check_trim(std::string_view text) {
    const std::string trimmed = selection::trim_white_space(text);
    FUZZ_CHECK(selection::is_valid_utf8(trimmed));
    FUZZ_CHECK(selection::trim_white_space(trimmed) == trimmed);
    const auto chars = scalars(trimmed);
    FUZZ_CHECK(chars.empty() || (!is_white_space(chars.front()) && !is_white_space(chars.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_trim(text);
    const auto result = selection::normalize(text);
    FUZZ_CHECK(result.has_value() == !selection::trim_white_space(text).empty());
    if (!result) return 0;

    FUZZ_CHECK(selection::is_valid_utf8(*result));
    const auto chars = scalars(*result);
    FUZZ_CHECK(!chars.empty() && chars.size() <= selection::kLongestResult);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!is_white_space(chars[i])) continue;
        FUZZ_CHECK(chars[i] == " ");
        FUZZ_CHECK(i > 0 && chars[i - 1] != " ");
    }
    const bool cut_space = chars.back() == " ";
    FUZZ_CHECK(!cut_space || chars.size() == selection::kLongestResult);

    const std::string_view kept = std::string_view(*result).substr(0, result->size() - (cut_space ? 1 : 0));
    FUZZ_CHECK(selection::normalize(*result) == std::string(kept));

    if (selection::is_valid_utf8(text)) {
        const auto wanted = without_white_space(scalars(text));
        const auto got = without_white_space(chars);
        FUZZ_CHECK(got.size() <= wanted.size());
        FUZZ_CHECK(std::equal(got.begin(), got.end(), wanted.begin()));
        if (chars.size() < selection::kLongestResult) FUZZ_CHECK(got.size() == wanted.size());
    }
    return 0;
}
