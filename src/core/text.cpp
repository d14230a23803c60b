#include "core/text.hpp"

#include <cstdint>
#include <cstring>

namespace brindlemoor::core {

Utf8Step utf8_step(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return {1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 3;
        if (lead == 0xe0) lo = 0xa0;  // no overlong forms
        if (lead == 0xed) hi = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 4;
        if (lead == 0xf0) lo = 0x90;
        if (lead == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= text.size()) return {k, false};
        const unsigned char c = at(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
        if (c < l || c > h) return {k, false};
    }
    return {need, true};
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Source text is mostly ASCII: skip it 32 bytes at a time, then eight.
        while (i + 32 <= n) {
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
        if (i >= n) break;
        const Utf8Step s = utf8_step(text, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step s = utf8_step(text, i);
        if (s.valid)
            out.append(text.substr(i, s.length));
        else
            out.append("\xef\xbf\xbd");
        i += s.length;
    }
    return out;
}

std::size_t leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && text.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (text.size() < 3 || (c & 0xf0) != 0xe0 || (b(1) & 0xc0) != 0x80 || (b(2) & 0xc0) != 0x80) return 0;
    const unsigned cp = ((c & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
                       cp == 0x205f || cp == 0x3000;
    return space ? 3 : 0;
}

std::size_t trailing_space_length(std::string_view text) {
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (leading_space_length(text.substr(text.size() - n)) == n) return n;
    }
    return 0;
}

std::string trim_unicode_space(std::string_view text) {
    while (size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return std::string(text);
}

std::string ascii_lowercase(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace brindlemoor::core
