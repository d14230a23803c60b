// libFuzzer target: the Wasm section walk and the descriptor records read from it. Any input
// may be refused with the reader's or the JSON reader's error; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/bundle.hpp"
#include "cli/wasm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& section : brindlemoor::wasm::custom_sections(bytes)) {
            // The data must lie inside the input.
            if (section.data.data() < bytes.data() || section.data.data() + section.data.size() > bytes.data() + size) {
                __builtin_trap();
            }
        }
    } catch (const brindlemoor::wasm::WasmReadError&) {
        return 0;
    }
    for (auto name : {brindlemoor::task_descriptor_section, brindlemoor::entrypoint_descriptor_section}) {
        try {
            auto records = brindlemoor::descriptor_records(bytes, name);
            (void)records;
        } catch (const brindlemoor::Error&) {
        }
    }
    return 0;
}
