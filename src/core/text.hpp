#pragma once
// Text helpers: UTF-8 well-formedness, the lossy conversion shown wherever outside bytes
// (paths, program output) become text (each maximal invalid subpart becomes one U+FFFD),
// Unicode white-space trimming and ASCII case folding.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlemoor::core {

// One step of a scan at `i` (i < text.size()): the length of the well-formed character there,
// or of the longest prefix that could start one (at least 1) when `valid` is false.
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t i);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);
// The bytes as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Length of the Unicode white space character at the start of `text`, 0 when there is none.
std::size_t leading_space_length(std::string_view text);
// Length of the Unicode white space character that ends `text`, 0 when there is none.
std::size_t trailing_space_length(std::string_view text);
// The text without white space (ASCII and Unicode) at both ends.
std::string trim_unicode_space(std::string_view text);

std::string ascii_lowercase(std::string text);

}  // namespace brindlemoor::core
