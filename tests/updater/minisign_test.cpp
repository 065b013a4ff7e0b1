/*
 * Builds real Ed25519 key pairs and minisign-format files in memory, then runs the updater's
 * parsing and verification over them. Signer produces both the public key file and the signature
 * files, so no fixtures are read from disk. Each key file is base64-encoded once more to form the
 * setting that verify_release parses. A refusal is expected to arrive as a MinisignError whose
 * text identifies the check that failed, so changing those messages breaks the table of refusals.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "updater/feed.hpp"
#include "updater/minisign.hpp"

namespace ms = moradune::shell::updater::minisign;
using moradune::shell::updater::check_trusted_comment;

namespace {

std::string base64(const std::string& bytes) {
    // The length libsodium reports includes the terminating NUL, which must be cut off again
    // below: 42 bytes need a 57-byte buffer and return 56 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string raw(const unsigned char* data, size_t size) {
    // The explicit size keeps zero bytes, which keys and signatures may contain and which would
    // end a C string early.
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A key pair made the way minisign makes one, and signatures in its file format.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Chosen by the caller and independent of the key pair, so two signers can share an id while
    // holding different keys.
    std::string key_id;

    explicit Signer(char id_byte) : key_id(8, id_byte) {
        // Repeated calls return 1, which is fine when a test makes several signers; only a
        // negative result is a failure.
        if (sodium_init() < 0) throw std::runtime_error("sodium");
        crypto_sign_keypair(pk, sk);
    }
    std::string public_key_file() const {
        ms::KeyId id;
        std::copy(key_id.begin(), key_id.end(), id.begin());
        return "untrusted comment: minisign public key " + ms::key_id_hex(id) + "\n" +
               base64("Ed" + key_id + raw(pk, sizeof pk)) + "\n";
    }
    std::string sign(const std::string& file, const std::string& comment, const std::string& algorithm = "ED") const {
        // "ED" signs the hash of the file, while any other algorithm value signs the file's own
        // bytes. The tag is written into the signature line as given.
        const auto hash = ms::hash_bytes(file);
        unsigned char sig[64];
        if (algorithm == "ED") {
            crypto_sign_detached(sig, nullptr, hash.data(), hash.size(), sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(file.data()), file.size(), sk);
        }
        // The second signature covers the first one plus the trusted comment, so neither can be
        // exchanged without breaking it. The untrusted comment is covered by nothing.
        const std::string global_message = raw(sig, 64) + comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + base64(algorithm + key_id + raw(sig, 64)) +
               "\ntrusted comment: " + comment + "\n" + base64(raw(global, 64)) + "\n";
    }
};

// The length is given because the literal contains a NUL: 13 characters, the NUL and 14 more make
// 28.
const std::string kPackage = std::string("a tar archive\0with any bytes", 28);
const std::string kComment = "timestamp:1760000000\tfile:Moradune_0.13.2_x86_64.tar.gz\tversion:0.13.2";

// Verifies as the updater does: signature, then the trusted comment naming this release.
void verify_release(const std::string& key_setting, const std::string& signature_file, const std::string& file,
                    const std::string& version) {
    const auto comment = ms::verify(ms::parse_public_key_setting(key_setting), ms::parse_signature(signature_file),
                                    ms::hash_bytes(file));
    check_trusted_comment(comment, version);
}

}  // namespace

TEST(Minisign, TheSettingIsTheBase64OfTheTwoLineKeyFile) {
    const Signer signer('k');
    const std::string setting = base64(signer.public_key_file());
    // The key line encodes 2 + 8 + 32 = 42 bytes as 56 characters. With the 55-character comment
    // and two newlines the file has 113 bytes, which base64 turns into 38 groups of 4, or 152.
    EXPECT_EQ(setting.size(), 152u);
    const auto key = ms::parse_public_key_setting(setting);
    EXPECT_EQ(std::string(key.key_id.begin(), key.key_id.end()), signer.key_id);
    EXPECT_THROW(ms::parse_public_key_setting("not base64 at all!"), ms::MinisignError);
    // Valid base64 in the right two-line layout, but AAAA decodes to only 3 bytes, not the 42 of a
    // key.
    EXPECT_THROW(ms::parse_public_key_setting(base64("untrusted comment: x\nAAAA\n")), ms::MinisignError);
}

TEST(Minisign, VerifiesOnlyTheSignedPackageByTheTrustedKeyForItsVersion) {
    const Signer trusted('a');
    const Signer other('b');
    const std::string key = base64(trusted.public_key_file());
    const std::string good = trusted.sign(kPackage, kComment);

    EXPECT_NO_THROW(verify_release(key, good, kPackage, "0.13.2"));

    struct Refusal {
        const char* what;
        std::string signature;
        std::string file;
        std::string version;
        const char* message;
    };
    std::string tampered = kPackage;
    tampered[3] ^= 1;
    std::string altered_comment = good;
    // The first match is in the file name of the trusted comment, since base64 has no dots; the
    // version field stays 0.13.2. The case then asks for 0.13.9, so the edited name fits and the
    // refusal has to come from the signature over the comment.
    altered_comment.replace(altered_comment.find("0.13.2"), 6, "0.13.9");
    const Refusal refusals[] = {
        {"tampered package", good, tampered, "0.13.2", "the package is not the one that was signed"},
        {"signed by another key", other.sign(kPackage, kComment), kPackage, "0.13.2", "another key"},
        {"another key posing with the trusted key id",
         [&] {
             // Same id bytes as the trusted signer but a fresh key pair, so the id comparison
             // passes and the signature itself must fail.
             Signer impostor('a');
             return impostor.sign(kPackage, kComment);
         }(),
         kPackage, "0.13.2", "the package is not the one that was signed"},
        {"trusted comment edited after signing", altered_comment, kPackage, "0.13.9", "trusted comment was altered"},
        {"an older release replayed as newer",
         trusted.sign(kPackage, "timestamp:1750000000\tfile:Moradune_0.13.0_x86_64.tar.gz\tversion:0.13.0"), kPackage,
         "0.13.2", "does not name Moradune_0.13.2_x86_64.tar.gz"},
        {"legacy signature over the whole file", trusted.sign(kPackage, kComment, "Ed"), kPackage, "0.13.2", "legacy"},
        {"garbage", "untrusted comment: x\n???\ntrusted comment: y\nzz\n", kPackage, "0.13.2", "base64"},
        {"too few lines", "untrusted comment: x\n", kPackage, "0.13.2", "not a minisign signature"},
    };
    for (const auto& refusal : refusals) {
        try {
            verify_release(key, refusal.signature, refusal.file, refusal.version);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << refusal.what << ": accepted";
        } catch (const ms::MinisignError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(refusal.message), std::string::npos) << refusal.what << ": " << message;
            // The documents tell signature failures apart by these words.
            EXPECT_TRUE(message.find("signature") != std::string::npos || message.find("minisign") != std::string::npos)
                << message;
        }
    }
}

TEST(Minisign, KeyIdReadsAsMinisignPrintsIt) {
    ms::KeyId id{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB};
    // The id is printed from its last byte to its first, in upper case with two digits per byte,
    // so 0xAB leads and 0x01 ends as "01".
    EXPECT_EQ(ms::key_id_hex(id), "AB07060504030201");
}
