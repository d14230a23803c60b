#pragma once
// The line `build` adds for a module that `run` could not send.

#include <string>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::commands::bundle {

// For a built report whose module is larger than `run` sends inline: its size, the limit and
// the release profile line that brings a module under it. Nothing for any other report.
void push_inline_limit_line(std::vector<std::string>& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::bundle
