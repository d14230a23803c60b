#pragma once
// What `debug attach` adds to the readable text of its report, after the fixed lines (`dap`
// adds none).

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::debug {

void debug_attach_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::debug
