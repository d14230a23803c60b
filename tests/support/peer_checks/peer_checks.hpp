#pragma once
// The checks of a coordinator that the client never makes itself: signature verification and
// comparing secrets without leaking where they differ.

#include <string>

namespace peer_checks {

// True when `signature_text` is a valid Ed25519 signature of `message` by `public_key_text`
// (both "ed25519:" and base64); false for texts that hold no key or signature.
bool ed25519_verifies(const std::string& public_key_text, const std::string& message,
                      const std::string& signature_text);

// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace peer_checks
