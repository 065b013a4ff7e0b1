/*
 * Encrypts short texts such as tokens with libsodium's secretbox and encodes them as base64url for
 * storage. A key is made by new_key_text, read back by key_from_text and given to the constructor,
 * which refuses a wrong length and readies libsodium for seal and open.
 */
#include "google/token_box.hpp"

#include "auth/encoding.hpp"

#include <sodium.h>

#include <stdexcept>

namespace moradune::server::google {

TokenBox::TokenBox(std::string key) : key_(std::move(key)) {
    auth::ensure_sodium();
    if (key_.size() != crypto_secretbox_KEYBYTES) throw std::invalid_argument("a token key has 32 bytes");
}

std::string TokenBox::new_key_text() {
    auth::ensure_sodium();
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    auto text = auth::base64url_encode(key);
    // Wipes the raw copy; the returned text still is the key.
    sodium_memzero(key.data(), key.size());
    return text;
}

std::optional<std::string> TokenBox::key_from_text(std::string_view text) {
    auto key = auth::base64url_decode(text);
    if (!key || key->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    return key;
}

// Lays out nonce (24 bytes), then tag (16) and ciphertext, so 10 bytes become 50 before encoding.
// The fresh nonce makes equal texts seal differently.
std::string TokenBox::seal(std::string_view plain) const {
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), bytes, reinterpret_cast<const unsigned char*>(key_.data()));
    return auth::base64url_encode(out);
}

std::optional<std::string> TokenBox::open(std::string_view sealed) const {
    const auto raw = auth::base64url_decode(sealed);
    // Must precede the subtraction below, which would wrap around for shorter input. Exactly 40
    // bytes is an empty text.
    if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
    std::string plain(raw->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                   raw->size() - crypto_secretbox_NONCEBYTES, bytes,
                                   reinterpret_cast<const unsigned char*>(key_.data())) != 0) {
        // A wrong key and altered data look the same here.
        return std::nullopt;
    }
    return plain;
}

}  // namespace moradune::server::google
