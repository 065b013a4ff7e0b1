/*
 * Turns raw UTF-8 into the form the selection code works with, one Unicode scalar value at a time.
 * The functions all read through decode, which advances the caller's index and lowers a validity
 * flag on bad bytes, and those that return text write it back through encode. Because bad bytes
 * become U+FFFD on the way, the text returned is well-formed UTF-8 even when the input was not.
 * Nothing is shared between calls.
 */
#include "selection/normalize.hpp"

#include <vector>

namespace moradune::shell::selection {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one scalar value at text[i], advancing i; malformed input yields U+FFFD and
// consumes one byte, so decoding always ends.
char32_t decode(std::string_view text, size_t& i, bool& valid) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes; anything below it is an overlong form.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    }
    // A length of 0 means the lead was a stray continuation byte or one no sequence may start
    // with. The size test keeps the loop below from reading past the end of a truncated sequence.
    if (length == 0 || i + length > text.size()) {
        valid = false;
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            valid = false;
            ++i;
            return kReplacement;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
    // below 0x80, so C0 yields one U+FFFD and the 80 left behind yields a second.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        valid = false;
        ++i;
        return kReplacement;
    }
    i += length;
    return value;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::vector<char32_t> decode_all(std::string_view text) {
    std::vector<char32_t> chars;
    bool valid = true;
    // No step in the loop header: decode moves i forward by at least one byte.
    for (size_t i = 0; i < text.size();) chars.push_back(decode(text, i, valid));
    return chars;
}

}  // namespace

std::optional<std::string> normalize(std::string_view text) {
    std::string out;
    size_t count = 0;
    // A space is owed but not yet written. It is paid only when another character follows, so a
    // run collapses to one space and white space at the end is dropped.
    bool pending_space = false;
    bool valid = true;
    for (size_t i = 0; i < text.size() && count < kLongestResult;) {
        const char32_t c = decode(text, i, valid);
        if (is_white_space(c)) {
            // Stays false until something has been written, which drops leading white space: "  a
            // \n b" becomes "a b".
            pending_space = count > 0;
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
            if (++count == kLongestResult) break;
        }
        encode(c, out);
        ++count;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string trim_white_space(std::string_view text) {
    // Decoded in full first because the end has to be trimmed backwards, which decode cannot do.
    // White space between other characters is kept as it is.
    const std::vector<char32_t> chars = decode_all(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) encode(chars[i], out);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    // Stops at the first malformed sequence. A U+FFFD properly encoded in the text still counts as
    // valid, since the flag is judged and not the character.
    for (size_t i = 0; i < text.size() && valid;) decode(text, i, valid);
    return valid;
}

}  // namespace moradune::shell::selection
