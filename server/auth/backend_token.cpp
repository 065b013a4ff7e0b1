/*
 * Signs and checks compact tokens with one Ed25519 key that lives in the database's meta table.
 * load_or_create_signing_key supplies that key, so it has to run before a token can be issued or
 * read. issue_backend_token builds header, payload and signature; read_backend_token takes them
 * apart and checks the header and the signature before it parses the payload. Both rest on the
 * same header text, issuer and clock in whole seconds, so a change to one of these affects both
 * sides.
 */
#include "auth/backend_token.hpp"

#include "auth/encoding.hpp"
#include "storage/database.hpp"
#include "sync/database_access.hpp"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace moradune::server::auth {
namespace {

constexpr std::string_view kMetaKey = "auth.signing_key";
constexpr std::string_view kIssuer = "moradune";

// One exact text for every token. read_backend_token compares it as a whole, so a token cannot
// name another algorithm, and changing the text would refuse all tokens already issued.
std::string header_part() {
    static const std::string header = base64url_encode(R"({"alg":"EdDSA","typ":"JWT"})");
    return header;
}

}  // namespace

SigningKey SigningKey::generate() {
    ensure_sodium();
    SigningKey key;
    // libsodium wants a place for the public key, but this copy is dropped: the secret key carries
    // it in its second half, where verify() finds it.
    std::string public_key(crypto_sign_PUBLICKEYBYTES, '\0');
    key.secret_.assign(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                        reinterpret_cast<unsigned char*>(key.secret_.data()));
    return key;
}

std::optional<SigningKey> SigningKey::from_stored(std::string_view text) {
    auto secret = base64url_decode(text);
    // sign() and verify() hand libsodium a bare pointer into secret_, so a text of another length
    // must not become a key.
    if (!secret || secret->size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
    SigningKey key;
    key.secret_ = std::move(*secret);
    return key;
}

// Copies are allowed, and each wipes its own bytes when it goes.
SigningKey::~SigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::string SigningKey::stored_form() const { return base64url_encode(secret_); }

std::string SigningKey::sign(std::string_view message) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_.data()));
    return signature;
}

bool SigningKey::verify(std::string_view message, std::string_view signature) const {
    // libsodium reads a fixed 64 bytes through the pointer; a shorter signature would be read past
    // its end.
    if (signature.size() != crypto_sign_BYTES) return false;
    // The public key is the second half of libsodium's secret key.
    const auto* public_key = reinterpret_cast<const unsigned char*>(secret_.data()) + crypto_sign_SEEDBYTES;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       public_key) == 0;
}

SigningKey load_or_create_signing_key(storage::Database& db) {
    // Kept with the data, so that every instance serving it signs with the same key; of
    // instances starting together, the first to store one wins and the others take it.
    sync::Transaction transaction(db, sync::Transaction::Mode::write);
    // A fresh key is made on each call and dropped when the table already holds one. What counts
    // is the text that comes back.
    const auto stored = db.meta_or_insert(kMetaKey, SigningKey::generate().stored_form());
    transaction.commit();
    auto key = SigningKey::from_stored(stored);
    if (!key) throw std::runtime_error("the stored token signing key is damaged");
    return *key;
}

IssuedToken issue_backend_token(const SigningKey& key, const BackendTokenClaims& claims, std::int64_t now_ms) {
    const auto issued = now_ms / 1000;
    // Rounded down to seconds: at now_ms 1,000,500 iat is 1000 and exp is 1900. The returned
    // expiry is then 1,900,000, the very millisecond from which read_backend_token refuses the
    // token.
    const auto expires = (now_ms + kBackendTokenLifetimeMs) / 1000;
    const nlohmann::json payload{
        {"iss", kIssuer}, {"sub", claims.user_id}, {"sid", claims.session_id}, {"iat", issued}, {"exp", expires}};
    const auto signing_input = header_part() + "." + base64url_encode(payload.dump());
    return {signing_input + "." + base64url_encode(key.sign(signing_input)), expires * 1000};
}

std::optional<BackendTokenClaims> read_backend_token(const SigningKey& key, std::string_view token,
                                                     std::int64_t now_ms) {
    if (token.size() > 4096) return std::nullopt;
    const auto last_dot = token.rfind('.');
    if (last_dot == std::string_view::npos) return std::nullopt;
    const auto signing_input = token.substr(0, last_dot);
    const auto first_dot = signing_input.find('.');
    if (first_dot == std::string_view::npos || signing_input.substr(0, first_dot) != header_part()) return std::nullopt;
    const auto signature = base64url_decode(token.substr(last_dot + 1));
    if (!signature || !key.verify(signing_input, *signature)) return std::nullopt;
    const auto payload = base64url_decode(signing_input.substr(first_dot + 1));
    if (!payload) return std::nullopt;
    // Parsing without exceptions: broken JSON gives a discarded value, which is no object and is
    // refused next.
    const auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    const auto sub = claims.find("sub");
    const auto sid = claims.find("sid");
    const auto exp = claims.find("exp");
    const auto iss = claims.find("iss");
    if (sub == claims.end() || !sub->is_string() || sid == claims.end() || !sid->is_string() || exp == claims.end() ||
        !exp->is_number_integer() || iss == claims.end() || *iss != kIssuer) {
        return std::nullopt;
    }
    // Compared in seconds: exp times 1000 could overflow.
    if (exp->get<std::int64_t>() <= now_ms / 1000) return std::nullopt;
    return BackendTokenClaims{sub->get<std::string>(), sid->get<std::string>()};
}

}  // namespace moradune::server::auth
