/*
 * Classifies UTF-8 one character at a time. step reports the length of a well-formed character or
 * of a maximal invalid subpart. is_valid skips ASCII a whole word at a time and calls step only at
 * the other bytes. lossy copies each valid step and writes one U+FFFD for each invalid one.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace brindlemoor::utf8 {

Step step(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return {1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    // 0xC0 and 0xC1 can only start overlong two-byte forms, so they fall to the invalid branch
    // with every other stray lead byte.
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
        // A character cut off by the end counts only the bytes present: E2 82 at the end of the
        // text is one invalid step of length 2.
        if (i + k >= text.size()) return {k, false};
        const unsigned char c = at(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
        // A bad continuation byte is not consumed. E2 41 gives {1, false}, and 0x41 then starts
        // the next step as ASCII.
        if (c < l || c > h) return {k, false};
    }
    return {need, true};
}

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Source text is mostly ASCII: skip it 32 bytes at a time, then eight.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, text.data() + i, 32);
            // A byte with its top bit set anywhere in the 32 sends the scan on to the eight-byte
            // loop and then to step.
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
        const Step s = step(text, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Step s = step(text, i);
        if (s.valid)
            out.append(text.substr(i, s.length));
        else
            out.append("\xef\xbf\xbd");
        i += s.length;
    }
    return out;
}

}  // namespace brindlemoor::utf8
