#pragma once
// What the `project` commands add to the readable text of their reports, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::project {

// Also part of `admin bootstrap`, which runs project init.
void project_init_readable(frontend::Lines& lines, const core::Json& report);
void project_select_readable(frontend::Lines& lines, const core::Json& report);
void project_list_readable(frontend::Lines& lines, const core::Json& report);
void project_status_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::project
