#pragma once
// Byte-level builders for WebAssembly test fixtures: modules, components and custom sections.

#include <cstdint>
#include <string>
#include <vector>

namespace wasm_fixture {

inline std::string leb(uint64_t value) {
    std::string out;
    do {
        auto byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

inline std::string section(uint8_t id, const std::string& content) {
    return std::string(1, static_cast<char>(id)) + leb(content.size()) + content;
}

inline std::string custom(const std::string& name, const std::string& data) {
    return section(0, leb(name.size()) + name + data);
}

inline const std::string core_preamble("\0asm\x01\x00\x00\x00", 8);
inline const std::string component_preamble("\0asm\x0d\x00\x01\x00", 8);

// A module as wat2wasm writes it for `(func (export "f") (result i32) i32.const 7)`.
inline const std::string small_module = core_preamble + std::string(
                                                            "\x01\x05\x01\x60\x00\x01\x7f"
                                                            "\x03\x02\x01\x00"
                                                            "\x07\x05\x01\x01\x66\x00\x00"
                                                            "\x0a\x06\x01\x04\x00\x41\x07\x0b",
                                                            26);

inline std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

inline std::string core_module(const std::vector<std::string>& sections) { return core_preamble + join(sections); }
inline std::string component(const std::vector<std::string>& sections) { return component_preamble + join(sections); }

// Sections of a component that hold a nested core module (id 1) or component (id 4).
inline std::string nested_module(const std::string& module) { return section(1, module); }
inline std::string nested_component(const std::string& comp) { return section(4, comp); }

}  // namespace wasm_fixture
