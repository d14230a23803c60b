// libFuzzer target: the Wasm section walk and the descriptor records read from it. Any input
// may be refused with the reader's or the JSON reader's error; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bundle_sections.hpp"
#include "core/wasm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& section : brindlemoor::core::wasm_custom_sections(bytes)) {
            // The data must lie inside the input.
            if (section.data.data() < bytes.data() || section.data.data() + section.data.size() > bytes.data() + size) {
                __builtin_trap();
            }
        }
    } catch (const brindlemoor::core::WasmReadError&) {
        return 0;
    }
    for (auto name : {brindlemoor::core::task_descriptor_section, brindlemoor::core::entrypoint_descriptor_section}) {
        try {
            auto records = brindlemoor::core::descriptor_records(bytes, name);
            (void)records;
        } catch (const brindlemoor::core::Error&) {
        }
    }
    return 0;
}
