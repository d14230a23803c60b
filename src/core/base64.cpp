/*
 * Encodes bytes as padded standard base64 and decodes only canonical text, using lookup tables
 * built once per process. The encoder turns each twelve bits into two characters through a
 * 4096-pair table; the decoder turns each pair of characters into twelve bits through a
 * 65536-entry table and looks at single characters only to name a bad one's offset or to handle
 * the final, possibly padded group. decode_into does the work for both the optional-returning and
 * the throwing decoders.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brindlemoor::core {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value not in the alphabet maps to -1; value_of indexes through unsigned char so bytes
// above 127 land in range.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto table = make_table();

int value_of(char c) { return table[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Two characters per twelve bits: a large input (an artifact piece, a module) costs two
    // lookups per three bytes.
    static const auto pairs = [] {
        std::array<char, 8192> chars{};
        for (int v = 0; v < 4096; ++v) {
            chars[static_cast<std::size_t>(v) * 2] = alphabet[v >> 6];
            chars[static_cast<std::size_t>(v) * 2 + 1] = alphabet[v & 63];
        }
        return chars;
    }();
    // Four characters per three bytes, rounded up. Example: 5 bytes give 8 characters, the last
    // group carrying one "=".
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* write = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(write, &pairs[(n >> 12) * 2], 2);
        std::memcpy(write + 2, &pairs[(n & 4095) * 2], 2);
        write += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte yields two characters and "==", two leftover bytes yield three
        // characters and "=".
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
        *write++ = alphabet[(n >> 18) & 63];
        *write++ = alphabet[(n >> 12) & 63];
        *write++ = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        *write++ = '=';
    }
    return out;
}

namespace {

// Decodes into `out`; on a fault returns its description and leaves `out` unspecified.
std::optional<std::string> decode_into(std::string_view text, std::string& out) {
    // Empty text passes this check and yields empty output, since there are no groups to decode.
    if (text.size() % 4 != 0) return "length " + std::to_string(text.size()) + " is not a multiple of 4";
    // Sized for full groups; padding in the last group shrinks the result in the final resize.
    out.resize(text.size() / 4 * 3);
    char* write = out.data();
    const std::size_t groups = text.size() / 4;
    // Twelve bits per pair of characters, -1 for a pair with a character outside the alphabet.
    static const auto pairs = [] {
        std::vector<std::int16_t> values(65536, -1);
        for (int a = 0; a < 64; ++a)
            for (int b = 0; b < 64; ++b)
                values[(static_cast<unsigned char>(alphabet[a]) << 8) | static_cast<unsigned char>(alphabet[b])] =
                    static_cast<std::int16_t>((a << 6) | b);
        return values;
    }();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Whole groups first: no padding can stand in them.
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const unsigned char* in = bytes + g * 4;
        const int high = pairs[(in[0] << 8) | in[1]], low = pairs[(in[2] << 8) | in[3]];
        // The OR of two values is negative exactly when either is -1, so one test covers both
        // pairs; the single-character scan then finds the offending offset.
        if ((high | low) < 0) {
            for (int k = 0; k < 4; ++k)
                if (value_of(static_cast<char>(in[k])) < 0)
                    return "invalid character at offset " + std::to_string(g * 4 + k);
        }
        const auto n = (static_cast<std::uint32_t>(high) << 12) | static_cast<std::uint32_t>(low);
        *write++ = static_cast<char>((n >> 16) & 0xff);
        *write++ = static_cast<char>((n >> 8) & 0xff);
        *write++ = static_cast<char>(n & 0xff);
    }
    if (groups > 0) {
        const std::size_t at = (groups - 1) * 4;
        const char* in = text.data() + at;
        int pad = 0;
        // A "=" only at the third position leaves pad at 0, and value_of then refuses it as an
        // invalid character.
        if (in[3] == '=') pad = in[2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = value_of(in[k]);
            if (v[k] < 0) return "invalid character at offset " + std::to_string(at + static_cast<std::size_t>(k));
        }
        // The bits below the last encoded byte must be zero, or another text decodes the same.
        if ((pad == 1 && (v[2] & 0x03) != 0) || (pad == 2 && (v[1] & 0x0f) != 0))
            return std::string("non-zero bits before the padding");
        const auto n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                       (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        *write++ = static_cast<char>((n >> 16) & 0xff);
        if (pad < 2) *write++ = static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) *write++ = static_cast<char>(n & 0xff);
    }
    // Example: an 8-character text ending in "==" had 6 bytes allocated and 4 written, so it is
    // trimmed to 4.
    out.resize(static_cast<std::size_t>(write - out.data()));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    // The fault text is dropped; only whether decoding succeeded is kept.
    if (decode_into(text, out)) return std::nullopt;
    return out;
}

std::string base64_decode_checked(std::string_view text) {
    std::string out;
    base64_decode_checked(text, out);
    return out;
}

void base64_decode_checked(std::string_view text, std::string& out) {
    if (auto fault = decode_into(text, out)) throw Base64Error(*fault);
}

}  // namespace brindlemoor::core
