/*
 * Checks minisign signatures with libsodium. A key comes from parse_public_key_file or
 * parse_public_key_setting, a signature from parse_signature, and the package's hash from
 * hash_file or hash_bytes; verify brings the three together. It returns the trusted comment only
 * after both signatures in the file have passed, so callers should use that returned text and not
 * the field of a parsed Signature. Every failure is thrown as MinisignError.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace moradune::shell::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init may be called repeatedly and returns a negative value only on failure, so each
// function that uses the library can call this first.
void init_sodium() {
    if (sodium_init() < 0) throw MinisignError("signature: libsodium could not start");
}

// Accepts both line endings, and a final newline adds no empty line: "a\r\nb\n" gives "a" and "b".
// The views point into text.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        result.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::vector<uint8_t> base64(std::string_view text, const char* what) {
    // Room for the largest possible result: 56 characters decode to at most 42 bytes and get 45.
    // The vector is cut to the real length afterwards.
    std::vector<uint8_t> bytes(text.size() * 3 / 4 + 3);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character without reporting an
    // error, so end must also be compared with the end of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw MinisignError(std::string("minisign: ") + what + " is not base64");
    bytes.resize(length);
    return bytes;
}

// Does no range check: the caller must have made sure that from holds at least at + N bytes.
template <size_t N>
void take(std::array<uint8_t, N>& into, const std::vector<uint8_t>& from, size_t at) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, into.begin());
}

}  // namespace

PublicKey parse_public_key_file(std::string_view text) {
    const auto all = lines(text);
    if (all.size() < 2 || all[0].substr(0, kUntrusted.size()) != kUntrusted)
        throw MinisignError("minisign: the public key is not a minisign public-key file");
    const auto bytes = base64(all[1], "the public key");
    // Two algorithm letters, an 8-byte key id and a 32-byte key make 42. The length is tested
    // first so that the indexing and the copies below stay inside the vector.
    if (bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd')
        throw MinisignError("minisign: the public key is not an Ed25519 minisign key");
    PublicKey key;
    take(key.key_id, bytes, 2);
    take(key.key, bytes, 10);
    return key;
}

// The setting is the base64 of a whole key file, so the key line inside it is decoded a second
// time.
PublicKey parse_public_key_setting(std::string_view base64_text) {
    const auto file = base64(base64_text, "the public key setting");
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

Signature parse_signature(std::string_view text) {
    const auto all = lines(text);
    if (all.size() < 4 || all[0].substr(0, kUntrusted.size()) != kUntrusted ||
        all[2].substr(0, kTrusted.size()) != kTrusted)
        throw MinisignError("signature: not a minisign signature file");
    const auto bytes = base64(all[1], "the signature");
    if (bytes.size() != 74) throw MinisignError("signature: the signature line has the wrong length");
    // The case of the second letter matters: "ED" marks a signature made over the file's hash,
    // which is what verify checks, while "Ed" marks one made over the file itself. Keys carry "Ed"
    // in either case.
    if (bytes[0] == 'E' && bytes[1] == 'd')
        throw MinisignError("signature: legacy minisign signatures (not prehashed) are not accepted");
    if (bytes[0] != 'E' || bytes[1] != 'D') throw MinisignError("signature: unknown minisign signature algorithm");
    Signature signature;
    take(signature.key_id, bytes, 2);
    take(signature.signature, bytes, 10);
    // Stored without its prefix, because the global signature covers only the text after it.
    signature.trusted_comment = std::string(all[2].substr(kTrusted.size()));
    const auto global = base64(all[3], "the global signature");
    if (global.size() != 64) throw MinisignError("signature: the global signature has the wrong length");
    take(signature.global_signature, global, 0);
    return signature;
}

FileHash hash_bytes(std::string_view bytes) {
    init_sodium();
    FileHash hash;
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    return hash;
}

FileHash hash_file(const std::string& path) {
    init_sodium();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw MinisignError("signature: cannot read " + path + ": " + std::strerror(errno));
    crypto_generichash_state state;
    // The output length is part of the BLAKE2b computation, so the 64 here has to equal
    // hash.size() at the final call.
    crypto_generichash_init(&state, nullptr, 0, 64);
    // The file is hashed in pieces of 65536 bytes, so memory use does not grow with the package.
    std::vector<unsigned char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which may change errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            throw MinisignError("signature: cannot read " + path + ": " + reason);
        }
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    FileHash hash;
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

std::string verify(const PublicKey& key, const Signature& signature, const FileHash& hash) {
    init_sodium();
    // Comparing the ids first gives a clear message for a wrong key; the proof itself is in the
    // two checks that follow.
    if (signature.key_id != key.key_id)
        throw MinisignError("signature was made with another key (" + key_id_hex(signature.key_id) + ", expected " +
                            key_id_hex(key.key_id) + ")");
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        throw MinisignError("signature verification failed: the package is not the one that was signed");
    // The global signature covers the 64 signature bytes followed by the comment, which binds the
    // comment to this one package. The order of the two parts must stay as it is.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
        0)
        throw MinisignError("signature verification failed: the trusted comment was altered");
    return signature.trusted_comment;
}

std::string key_id_hex(const KeyId& id) {
    // minisign prints the id as a little-endian 64-bit number.
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    // Runs from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
    // "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text.push_back(digits[*it >> 4]);
        text.push_back(digits[*it & 15]);
    }
    return text;
}

}  // namespace moradune::shell::updater::minisign
