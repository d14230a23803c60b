#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). The decoder accepts only the canonical
// encoding: padding present where the length calls for it, zero leftover bits, and nothing
// but alphabet characters (no white space, no line breaks).

#include <optional>
#include <string>
#include <string_view>

namespace brindlemoor::core {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nothing when `text` is not a canonical encoding.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brindlemoor::core
