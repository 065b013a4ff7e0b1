#pragma once
// minisign's public keys and signatures, verified with libsodium as minisign does: Ed25519
// over the file's BLAKE2b-512 hash ("ED"), the key id matched, and the global signature over
// the file signature and the trusted comment. Every failure is a MinisignError whose message
// says "signature" or "minisign".
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moradune::shell::updater::minisign {

struct MinisignError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using KeyId = std::array<uint8_t, 8>;
using FileHash = std::array<uint8_t, 64>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// The two-line public-key file (untrusted comment, key line), or its base64 text as the
// program's setting holds it.
PublicKey parse_public_key_file(std::string_view text);
PublicKey parse_public_key_setting(std::string_view base64_text);
// The four-line signature file. Legacy signatures over the whole file ("Ed") are refused:
// our releases are always prehashed.
Signature parse_signature(std::string_view text);

FileHash hash_bytes(std::string_view bytes);
FileHash hash_file(const std::string& path);

// Checks the signature of a file with this hash; answers the trusted comment it vouches for.
std::string verify(const PublicKey& key, const Signature& signature, const FileHash& hash);

std::string key_id_hex(const KeyId& id);

}  // namespace moradune::shell::updater::minisign
