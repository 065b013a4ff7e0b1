#pragma once
// Google tokens sealed at rest with libsodium's secretbox (XSalsa20-Poly1305): whoever reads
// the database without the key learns nothing of them and cannot alter them unnoticed.

#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::google {

class TokenBox {
public:
    // `key` holds crypto_secretbox_KEYBYTES (32) raw bytes; throws std::invalid_argument otherwise.
    explicit TokenBox(std::string key);

    // A fresh random key as 43 base64url characters, the form keys are kept and given in.
    static std::string new_key_text();
    // Raw key bytes from that form; none when the text is not one.
    static std::optional<std::string> key_from_text(std::string_view text);

    // base64url of nonce and ciphertext.
    std::string seal(std::string_view plain) const;
    // None when the text was not sealed with this key or was altered.
    std::optional<std::string> open(std::string_view sealed) const;

private:
    std::string key_;
};

}  // namespace moradune::server::google
