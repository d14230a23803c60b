// libFuzzer target: the JSON reader every coordinator reply goes through, held against
// nlohmann's parser (same acceptance, same value, type for type) but for the differences the
// harness names, and its writer's text read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "json_reader_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = json_reader_harness::check(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "json_reader: %s\n", fault.c_str());
        __builtin_trap();
    }
    return 0;
}
