#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace brindlemoor::core {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = byte(i) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

namespace {

// Decodes into `out`; on a fault returns its description and leaves `out` unspecified.
std::optional<std::string> decode_into(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return "length " + std::to_string(text.size()) + " is not a multiple of 4";
    out.resize(text.size() / 4 * 3);
    char* write = out.data();
    const std::size_t groups = text.size() / 4;
    // Whole groups first: no padding can stand in them.
    for (std::size_t g = 0; g + 1 < groups; ++g) {
        const char* in = text.data() + g * 4;
        const int a = value_of(in[0]), b = value_of(in[1]), c = value_of(in[2]), d = value_of(in[3]);
        if ((a | b | c | d) < 0) {
            for (int k = 0; k < 4; ++k)
                if (value_of(in[k]) < 0) return "invalid character at offset " + std::to_string(g * 4 + k);
        }
        const auto n = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                       (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        *write++ = static_cast<char>((n >> 16) & 0xff);
        *write++ = static_cast<char>((n >> 8) & 0xff);
        *write++ = static_cast<char>(n & 0xff);
    }
    if (groups > 0) {
        const std::size_t at = (groups - 1) * 4;
        const char* in = text.data() + at;
        int pad = 0;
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
    out.resize(static_cast<std::size_t>(write - out.data()));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    if (decode_into(text, out)) return std::nullopt;
    return out;
}

std::string base64_decode_checked(std::string_view text) {
    std::string out;
    if (auto fault = decode_into(text, out)) throw Base64Error(*fault);
    return out;
}

}  // namespace brindlemoor::core
