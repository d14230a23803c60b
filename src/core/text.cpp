#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brindlemoor::core {

// Requires i < text.size(). The length is never zero: a bad lead byte gives 1, and a short or bad
// continuation gives the count of bytes read before the bad one. A caller that advances by it
// therefore resumes at the offending byte; for example, "\xe2\x82" at the end of the text gives
// length 2.
Utf8Char decode_utf8(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so like continuation
    // bytes and 0xF5 and above they take the invalid branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 3;
        value = lead & 0x0f;
        if (lead == 0xe0) lo = 0xa0;  // no overlong forms
        if (lead == 0xed) hi = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 4;
        value = lead & 0x07;
        // A second byte of at least 0x90 after F0 rules out four-byte encodings of characters
        // below U+10000.
        if (lead == 0xf0) lo = 0x90;
        if (lead == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
        return {0xfffd, 1, false};
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= text.size()) return {0xfffd, k, false};
        const unsigned char c = at(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
        if (c < l || c > h) return {0xfffd, k, false};
        // E2 82 AC builds 0x2 into 0x82 and then 0x20AC, the euro sign.
        value = (value << 6) | (c & 0x3f);
    }
    return {value, need, true};
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Source text is mostly ASCII: skip it 32 bytes at a time, then eight.
        while (i + 32 <= n) {
            // memcpy reads the bytes without any alignment requirement; if any of the 32 bytes has
            // its high bit set, the mask test breaks out to the byte-wise decode.
            std::uint64_t w[4];
            std::memcpy(w, text.data() + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // After one non-ASCII character is decoded, the outer loop returns to the fast skips.
        if (i >= n) break;
        const Utf8Char c = decode_utf8(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

// Each invalid stretch, as long as decode_utf8 reports, becomes one U+FFFD: "\xe2\x82A" gives
// U+FFFD followed by "A".
std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (c.valid)
            out.append(text.substr(i, c.length));
        else
            out.append("\xef\xbf\xbd");
        i += c.length;
    }
    return out;
}

// Encodes by range with no checks: U+00E9 gives 0xC3 0xA9, and every value from U+10000 up takes
// the four-byte branch.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Includes the no-break spaces U+00A0 and U+202F and the ASCII controls from tab through carriage
// return.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The C0 controls, DEL and the C1 controls; tab and line feed are included, so callers that keep
// them must test for them first.
bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

namespace {

enum class Breaks {
    KeepLineFeeds,  // a line feed stays; the other line breaks are escaped
    Escape,         // every line break is escaped
    Indent,         // a line feed stays, two blanks after it; the other line breaks are escaped
};

// `\u` and four lowercase hex digits, as JSON writes an escape: a character above U+FFFF as
// its UTF-16 surrogate pair.
void append_escape(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto unit = [&](unsigned v) {
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
    };
    if (c > 0xFFFF) {
        const unsigned v = static_cast<unsigned>(c) - 0x10000;
        unit(0xD800 | (v >> 10));
        unit(0xDC00 | (v & 0x3FF));
    } else {
        unit(static_cast<unsigned>(c));
    }
}

std::string terminal_safe(std::string_view text, Breaks breaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        const char32_t v = c.code_point;
        const bool line_feed_stays = v == U'\n' && breaks != Breaks::Escape;
        // An invalid sequence is written as the raw U+FFFD bytes, not as an escape.
        if (!c.valid) {
            out.append("\xef\xbf\xbd");
        } else if (line_feed_stays) {
            out.append(breaks == Breaks::Indent ? "\n  " : "\n");
        } else if ((is_control_character(v) && v != U'\t') || is_line_break(v) ||
                   is_direction_or_invisible_format_character(v)) {
            append_escape(out, v);
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

}  // namespace

std::string terminal_safe_text(std::string_view text) { return terminal_safe(text, Breaks::KeepLineFeeds); }

std::string terminal_safe_line(std::string_view text) { return terminal_safe(text, Breaks::Escape); }

std::string terminal_safe_block(std::string_view text) { return terminal_safe(text, Breaks::Indent); }

bool is_direction_or_invisible_format_character(char32_t c) {
    // Unicode's Default_Ignorable_Code_Point set (the variation selectors, fillers and tags
    // among it, and the direction controls) and the interlinear annotation marks beside
    // U+FFF0..U+FFF8, in code point order.
    static constexpr CodeRange kRanges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return in_ranges(kRanges, c);
}

// Measures only the first character; trimming repeats the call.
std::size_t leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const Utf8Char c = decode_utf8(text, 0);
    return c.valid && is_unicode_space(c.code_point) ? c.length : 0;
}

// Three bytes are enough because every character is_unicode_space accepts lies below U+10000;
// U+3000, for example, is E3 80 80.
std::size_t trailing_space_length(std::string_view text) {
    // A lead byte is never a continuation byte, so a matching suffix is a whole character.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (leading_space_length(text.substr(text.size() - n)) == n) return n;
    }
    return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Accepts one leading '+' and leading zeros; rejects "", "+", '-', and anything that overflows.
// "18446744073709551615" parses, but "18446744073709551616" fails: at its last digit
// 1844674407370955161 is greater than (UINT64_MAX - 6) / 10.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// A word starting with '=' or an empty word is quoted, so "" becomes "''". Inside the quotes each
// quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_word(std::string_view text) {
    const bool plain = !text.empty() && text.front() != '=' && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(text);
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An empty needle is always found.
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string line_column_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

}  // namespace brindlemoor::core
