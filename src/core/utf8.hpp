#pragma once
// UTF-8 well-formedness and the lossy conversion shown wherever outside bytes (paths, program
// output) become text: each maximal invalid subpart becomes one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlemoor::utf8 {

// One step of a scan at `i` (i < text.size()): the length of the well-formed character there,
// or of the longest prefix that could start one (at least 1) when `valid` is false.
struct Step {
    std::size_t length;
    bool valid;
};
Step step(std::string_view text, std::size_t i);

bool is_valid(std::string_view text);
std::string lossy(std::string_view text);

}  // namespace brindlemoor::utf8
