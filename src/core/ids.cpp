#include "core/ids.hpp"

#include <cstdint>

namespace brindlemoor::core {

namespace {

constexpr char32_t kInvalidByte = 0xFFFFFFFF;

// Decodes one UTF-8 character at `i`, advancing `i`; a malformed byte decodes as kInvalidByte
// and consumes one byte, so that it counts as an ordinary (disallowed) character.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kInvalidByte;
    }
    if (i + len > s.size()) {
        ++i;
        return kInvalidByte;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kInvalidByte;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalidByte;
    }
    i += len;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_allowed_byte(unsigned char b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
    switch (b) {
        case '-': case '_': case '.': case ':': case '/': case '@': case '+':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string IdParseError::text() const { return kind + " is invalid: " + message; }

IdError::IdError(IdParseError detail) : Error(detail.text()), detail_(std::move(detail)) {}

std::optional<IdParseError> validate_id(std::string_view value, std::string_view kind) {
    auto fail = [&](const char* message) { return IdParseError{std::string(kind), message}; };

    bool blank = true;
    bool control = false;
    for (std::size_t i = 0; i < value.size();) {
        const char32_t c = next_char(value, i);
        if (!is_white_space(c)) blank = false;
        if (is_control(c)) control = true;
    }
    if (blank) return fail("value must not be empty or whitespace-only");
    if (value.size() > 255) return fail("value exceeds the 255-byte limit");
    if (control) return fail("control characters are forbidden");
    for (const char ch : value) {
        if (!is_allowed_byte(static_cast<unsigned char>(ch)))
            return fail("only ASCII letters, digits, '-', '_', '.', ':', '/', '@', and '+' are allowed");
    }
    return std::nullopt;
}

}  // namespace brindlemoor::core
