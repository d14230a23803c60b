#pragma once
// What the `artifact` commands add to the readable text of their reports, after the fixed lines
// (`download` and `export` add none: where the file went is a fixed line).

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::artifact {

void artifact_list_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::artifact
