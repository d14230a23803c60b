#pragma once
// Small text helpers of inspection and build: trimming, ASCII case folding, lossy UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace brindlemoor::bundle_text {

// Length of the Unicode white space character at the start of `text`, 0 when there is none.
inline size_t leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && text.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (text.size() < 3 || (c & 0xf0) != 0xe0 || (b(1) & 0xc0) != 0x80 || (b(2) & 0xc0) != 0x80) return 0;
    const unsigned cp = ((c & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
                       cp == 0x202f || cp == 0x205f || cp == 0x3000;
    return space ? 3 : 0;
}

// Length of the Unicode white space character that ends `text`, 0 when there is none.
inline size_t trailing_space_length(std::string_view text) {
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (leading_space_length(text.substr(text.size() - n)) == n) return n;
    }
    return 0;
}

// The text without white space (ASCII and Unicode) at both ends.
inline std::string trim(std::string_view text) {
    while (size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return std::string(text);
}

inline std::string ascii_lowercase(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The bytes as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace brindlemoor::bundle_text
