/*
 * Checks identifier text against an ordered set of rules and builds the error values reported when
 * one fails. validate_id applies the rules in a fixed order and returns the first failure: blank,
 * then length, then control characters, then the byte whitelist in is_allowed_byte. IdError wraps
 * that result and uses its text as the message.
 */
#include "core/ids.hpp"

#include <cstdint>

#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// Only ASCII bytes can pass, so any byte of 0x80 or above is refused and multibyte UTF-8 never
// reaches a valid identifier.
bool is_allowed_byte(unsigned char b) {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
    switch (b) {
        case '-':
        case '_':
        case '.':
        case ':':
        case '/':
        case '@':
        case '+': return true;
        default: return false;
    }
}

}  // namespace

std::string IdParseError::text() const { return kind + " is invalid: " + message; }

IdError::IdError(IdParseError detail) : Error(detail.text()), detail_(std::move(detail)) {}

std::optional<IdParseError> validate_id(std::string_view value, std::string_view kind) {
    auto fail = [&](const char* message) { return IdParseError{std::string(kind), message}; };

    // blank starts true, so an empty value fails the first rule; "" and " \t" both get the
    // whitespace message.
    bool blank = true;
    bool control = false;
    // A malformed sequence is neither white space nor a control character.
    for (std::size_t i = 0; i < value.size();) {
        const Utf8Char c = decode_utf8(value, i);
        i += c.length;
        if (!c.valid || !is_unicode_space(c.code_point)) blank = false;
        if (c.valid && is_control_character(c.code_point)) control = true;
    }
    if (blank) return fail("value must not be empty or whitespace-only");
    // The limit counts bytes, not characters. It is checked after blank, so a text of 300 spaces
    // reports the whitespace rule.
    if (value.size() > 255) return fail("value exceeds the 255-byte limit");
    if (control) return fail("control characters are forbidden");
    for (const char ch : value) {
        if (!is_allowed_byte(static_cast<unsigned char>(ch)))
            return fail("only ASCII letters, digits, '-', '_', '.', ':', '/', '@', and '+' are allowed");
    }
    return std::nullopt;
}

}  // namespace brindlemoor::core
