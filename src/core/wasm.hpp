#pragma once
// A small WebAssembly binary reader: enough structure to walk the sections of a core module
// or a component, descend into nested modules and components, and pick out custom sections.
// It never looks inside the content of other sections. Every read is bounds checked; a
// malformed input is a WasmReadError, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace brindlemoor::core {

// Why a byte string is not a well-formed module or component. The message names the offset.
class WasmReadError : public Error {
public:
    using Error::Error;
};

// Deepest nesting of modules and components that the walk accepts (the outermost is depth 0).
inline constexpr int kMaxWasmNestingDepth = 64;

enum class WasmBinaryKind { CoreModule, Component };

// One custom section as found by the walk. `data` points into the walked bytes.
struct WasmCustomSection {
    std::string name;       // valid UTF-8
    std::string_view data;  // the bytes after the name
    size_t offset = 0;      // offset of the section id byte in the outermost byte string
    int depth = 0;          // 0 for the outermost module
};

// The kind of the binary from its preamble (magic and version); throws WasmReadError.
WasmBinaryKind wasm_binary_kind(std::string_view bytes);

// Every custom section of the binary and of its nested modules and components, in walk order:
// a nested binary's sections stand where the nested binary stands. Throws WasmReadError.
std::vector<WasmCustomSection> wasm_custom_sections(std::string_view bytes);

// Unsigned LEB128, low seven bits first.
std::string encode_uleb128(uint64_t value);

// Reads an unsigned 32-bit LEB128 at `pos` (at most five bytes, no bits beyond 32) and
// advances `pos`. Throws WasmReadError.
uint32_t read_uleb128_u32(std::string_view bytes, size_t& pos);

// The bytes of a custom section: id 0, the payload length, the name length, name, data.
std::string custom_section_bytes(std::string_view name, std::string_view data);

}  // namespace brindlemoor::core
