#pragma once
// What the `process` commands add to the readable text of their reports, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::process {

// The processes the coordinator listed; also part of `project status`, whose report holds them.
void process_list_readable(frontend::Lines& lines, const core::Json& report);
void process_status_readable(frontend::Lines& lines, const core::Json& report);
void process_restart_readable(frontend::Lines& lines, const core::Json& report);
// Also that of `admin stop-process`, whose report is this command's.
void process_cancel_readable(frontend::Lines& lines, const core::Json& report);
void process_abort_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::process
