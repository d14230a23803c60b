#pragma once
// What a script reading the error output looks for.

#include <cstddef>
#include <string_view>

namespace e2e {

// How many lines of `text` begin with `start` (an error output's lines that read "Error (").
inline std::size_t lines_beginning(std::string_view text, std::string_view start) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(start)) ++count;
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return count;
}

}  // namespace e2e
