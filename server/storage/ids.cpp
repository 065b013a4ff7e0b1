/*
 * Makes random text from libsodium's generator, in base32 for ids and base64url for tokens. Both
 * functions start the library first, and new_id packs its bits by hand.
 */
#include "storage/ids.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace moradune::server::storage {
namespace {

void ensure_sodium() {
    // The static runs sodium_init once, even with several threads calling; it answers 1 if already
    // started, so only negative values are failures.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not start");
}

}  // namespace

std::string new_id() {
    ensure_sodium();
    std::array<unsigned char, 16> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string id;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        // Old bits pushed off the top do no harm, as fewer than five are still unread here and the
        // mask picks out the wanted ones.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            id.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // 128 bits make 25 groups of five with 3 left over; these are shifted up by 2 to form the 26th
    // character.
    if (bits > 0) id.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return id;
}

std::string random_token(std::size_t bytes) {
    ensure_sodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // The length includes the closing NUL: 32 bytes need 43 characters plus one, and the resize
    // below cuts that off.
    std::string text(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(text.find('\0'));
    return text;
}

}  // namespace moradune::server::storage
