// libFuzzer target: the artifact stream receiver fed random coordinator replies. Whatever the
// replies, it never crashes, writes nothing but its temporary file and never leaves it behind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "artifact_stream_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/bm-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::filesystem::path(made);
    }();
    const auto fault = artifact_stream_harness::run(std::string_view(reinterpret_cast<const char*>(data), size), dir);
    if (!fault.empty()) __builtin_trap();
    return 0;
}
