#include <gtest/gtest.h>

#include <filesystem>

#include "cli/commands/bundle.hpp"
#include "core/bundle_sections.hpp"
#include "core/wasm.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

// Every seed and every input the fuzzer ever crashed on: each must be read or refused with an
// error of the readers, never anything worse (the sanitizer build catches bad reads).
TEST(WasmFuzzInputs, ReplayWithoutCrash) {
    size_t replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = testkit::source_dir() / "fuzz" / kind / "wasm_reader";
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            const std::string bytes = testkit::read_file(entry.path());
            try {
                for (const auto& section : core::wasm_custom_sections(bytes)) {
                    EXPECT_GE(section.data.data(), bytes.data());
                    EXPECT_LE(section.data.data() + section.data.size(), bytes.data() + bytes.size());
                }
                core::descriptor_records(bytes, core::task_descriptor_section);
                core::descriptor_records(bytes, core::entrypoint_descriptor_section);
            } catch (const core::Error&) {
            }
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 4u) << "the seed corpus is missing";
}
