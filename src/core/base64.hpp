#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). The decoder accepts only the canonical
// encoding: padding present where the length calls for it, zero leftover bits, and nothing
// but alphabet characters (no white space, no line breaks).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brindlemoor::core {

// Why a text is not a canonical encoding ("invalid character at offset 12", ...).
class Base64Error : public Error {
public:
    using Error::Error;
};

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nothing when `text` is not a canonical encoding.
std::optional<std::string> base64_decode(std::string_view text);
// The same, failing with Base64Error naming the first fault.
std::string base64_decode_checked(std::string_view text);
// Into `out`, whose room is reused (its bytes are unspecified after a failure).
void base64_decode_checked(std::string_view text, std::string& out);

}  // namespace brindlemoor::core
