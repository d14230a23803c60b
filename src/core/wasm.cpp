/*
 * Reads WebAssembly core modules and components only as far as needed to find their custom
 * sections. wasm_custom_sections starts walk on the whole input at depth 0. walk checks the
 * preamble with kind_at, then reads each section's id and LEB128 size, records custom sections and
 * recurses into the module and component sections of a component. Offsets stay absolute in the
 * outermost bytes, so every WasmReadError raised through fail names a position in the original
 * input. encode_uleb128 and custom_section_bytes build sections in the same layout that the walk
 * reads.
 */
#include "core/wasm.hpp"
#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// The explicit length is needed because the literal starts with a NUL, and a length taken from the
// characters would stop there.
constexpr std::string_view magic("\0asm", 4);
constexpr std::string_view core_version("\x01\x00\x00\x00", 4);
// Components: version 0x0d and layer 1, both 16-bit little endian.
constexpr std::string_view component_version("\x0d\x00\x01\x00", 4);

constexpr uint8_t custom_section_id = 0;
constexpr uint8_t last_core_section_id = 13;  // tag
constexpr uint8_t component_core_module_id = 1;
constexpr uint8_t component_nested_component_id = 4;
constexpr uint8_t last_component_section_id = 12;  // value

// Because it is noreturn, kind_at and read_uleb128_u32 can end on a call to it without a return
// statement.
[[noreturn]] void fail(size_t offset, const std::string& what) {
    throw WasmReadError("malformed Wasm binary at offset " + std::to_string(offset) + ": " + what);
}

// The kind of the binary in [begin, end) of the outermost bytes, failing at the right offset.
WasmBinaryKind kind_at(std::string_view bytes, size_t begin, size_t end) {
    const std::string_view binary = bytes.substr(begin, end - begin);
    if (binary.size() < 8) fail(begin, "truncated preamble");
    if (binary.substr(0, 4) != magic) fail(begin, "missing \\0asm magic");
    const std::string_view version = binary.substr(4, 4);
    if (version == core_version) return WasmBinaryKind::CoreModule;
    if (version == component_version) return WasmBinaryKind::Component;
    fail(begin + 4, "unsupported version");
}

// `bytes` is the outermost byte string; [begin, end) is the binary being walked.
void walk(std::string_view bytes, size_t begin, size_t end, int depth, std::vector<WasmCustomSection>& out) {
    // Checked before anything is read, so a binary at depth 65 fails before its own preamble is
    // examined.
    if (depth > kMaxWasmNestingDepth) {
        fail(begin, "modules and components nested deeper than " + std::to_string(kMaxWasmNestingDepth));
    }
    const WasmBinaryKind kind = kind_at(bytes, begin, end);
    const uint8_t last_id = kind == WasmBinaryKind::CoreModule ? last_core_section_id : last_component_section_id;

    size_t pos = begin + 8;
    while (pos < end) {
        const size_t section_start = pos;
        const auto id = static_cast<uint8_t>(bytes[pos]);
        ++pos;
        // The id is checked before the size is read, and the error points at the id byte.
        if (id > last_id) fail(section_start, "unknown section id " + std::to_string(id));
        // Bound the length reader by the enclosing binary, not by the whole byte string.
        std::string_view within = bytes.substr(0, end);
        // Cutting the view at `end` keeps `pos` absolute. A size that runs past a nested binary
        // then fails instead of reading its parent's bytes.
        const uint32_t size = read_uleb128_u32(within, pos);
        // Written as a subtraction so that it cannot wrap. With end 100 and pos 95, a size of 10
        // fails.
        if (size > end - pos) fail(section_start, "section runs past the end of its enclosing binary");
        const size_t content = pos;
        const size_t content_end = pos + size;

        if (id == custom_section_id) {
            std::string_view section = bytes.substr(0, content_end);
            size_t name_pos = content;
            const uint32_t name_len = read_uleb128_u32(section, name_pos);
            if (name_len > content_end - name_pos) fail(name_pos, "custom section name runs past its section");
            std::string_view name = bytes.substr(name_pos, name_len);
            // Only the name must be UTF-8; the data after it is kept as raw bytes.
            if (!valid_utf8(name)) fail(name_pos, "custom section name is not valid UTF-8");
            const size_t data_pos = name_pos + name_len;
            out.push_back(WasmCustomSection{std::string(name), bytes.substr(data_pos, content_end - data_pos),
                                            section_start, depth});
        } else if (kind == WasmBinaryKind::Component &&
                   (id == component_core_module_id || id == component_nested_component_id)) {
            // A core module section must hold a core module, a component section a component.
            const WasmBinaryKind expected =
                id == component_core_module_id ? WasmBinaryKind::CoreModule : WasmBinaryKind::Component;
            // kind_at also requires the nested binary to hold a whole eight-byte preamble within
            // its section.
            if (kind_at(bytes, content, content_end) != expected) {
                fail(content, "nested binary has the wrong kind for its section");
            }
            // The nested sections are appended before the parent's later ones, which gives the
            // walk order that the header describes.
            walk(bytes, content, content_end, depth + 1, out);
        }
        pos = content_end;
    }
}

}  // namespace

WasmBinaryKind wasm_binary_kind(std::string_view bytes) { return kind_at(bytes, 0, bytes.size()); }

std::vector<WasmCustomSection> wasm_custom_sections(std::string_view bytes) {
    std::vector<WasmCustomSection> out;
    walk(bytes, 0, bytes.size(), 0, out);
    return out;
}

// 300 gives 0xAC 0x02: the low seven bits, 44, with the continuation bit set, and then 2. Because
// this is a do-while loop, zero gives the single byte 0x00.
std::string encode_uleb128(uint64_t value) {
    std::string out;
    do {
        auto byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
    return out;
}

uint32_t read_uleb128_u32(std::string_view bytes, size_t& pos) {
    const size_t start = pos;
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (pos >= bytes.size()) fail(start, "unexpected end of data in LEB128 number");
        const auto byte = static_cast<uint8_t>(bytes[pos]);
        ++pos;
        if (i == 4) {
            // The fifth byte carries bits 28..31 only and must end the number.
            if (byte & 0x80) fail(start, "LEB128 number longer than 5 bytes");
            // The fifth byte is shifted by 28, so only its low four bits fit in 32; 0x70 masks the
            // bits that would not fit.
            if (byte & 0x70) fail(start, "LEB128 number exceeds 32 bits");
        }
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    fail(start, "LEB128 number longer than 5 bytes");
}

// The payload length also counts the name's own length prefix. Name "ab" with three data bytes
// gives 0x00, 6, 2, the name and then the data.
std::string custom_section_bytes(std::string_view name, std::string_view data) {
    std::string payload = encode_uleb128(name.size());
    payload.append(name);
    payload.append(data);
    std::string out(1, static_cast<char>(custom_section_id));
    out += encode_uleb128(payload.size());
    out += payload;
    return out;
}

}  // namespace brindlemoor::core
