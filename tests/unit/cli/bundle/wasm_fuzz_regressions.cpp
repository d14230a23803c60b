#include <gtest/gtest.h>

#include <filesystem>

#include "cli/bundle/inspection.hpp"
#include "core/bundle_sections.hpp"
#include "core/wasm.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

// Every seed and every input the fuzzer ever crashed on: each must be read or refused with an
// error of the readers, never anything worse (the sanitizer build catches bad reads).
TEST(WasmFuzzInputs, ReplayWithoutCrash) {
    const auto inputs = testkit::fuzz_inputs("wasm_reader");
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::string bytes = testkit::read_file(input);
        try {
            for (const auto& section : core::wasm_custom_sections(bytes)) {
                EXPECT_GE(section.data.data(), bytes.data());
                EXPECT_LE(section.data.data() + section.data.size(), bytes.data() + bytes.size());
            }
            core::descriptor_records(bytes, core::task_descriptor_section);
            core::descriptor_records(bytes, core::entrypoint_descriptor_section);
        } catch (const core::Error&) {
        }
    }
    EXPECT_GE(inputs.size(), 4u) << "the seed corpus is missing";
}
