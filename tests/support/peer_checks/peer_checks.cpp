/*
 * Runs checks from the coordinator's side of a test. Ed25519 verification decodes both texts with
 * the core key decoder, then uses OpenSSL's one-shot digest-verify with no separate digest. Secret
 * comparison uses CRYPTO_memcmp.
 */
#include "peer_checks.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/auth.hpp"

namespace peer_checks {

namespace core = brindlemoor::core;

bool ed25519_verifies(const std::string& public_key_text, const std::string& message,
                      const std::string& signature_text) {
    std::string key, signature;
    // Any decode failure becomes false, so a malformed key or signature reads the same as a
    // signature that does not match.
    try {
        key = core::decode_ed25519_key(public_key_text, 32, "public key");
        signature = core::decode_ed25519_key(signature_text, 64, "signature");
    } catch (const core::AuthError&) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the whole message itself, so all digest arguments are null. Any failed step
    // gives false, including a failed allocation.
    return pkey && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace peer_checks
