#pragma once
// What the `task` commands add to the readable text of their reports, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::task {

void task_list_readable(frontend::Lines& lines, const core::Json& report);
void task_restart_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::task
