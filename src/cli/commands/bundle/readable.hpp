#pragma once
// What `build` adds to the readable text of its report, after the fixed lines (`inspect` adds
// none).

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::bundle {

void build_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::bundle
