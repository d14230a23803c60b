#pragma once
// What `doctor` adds to the readable text of its report, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::doctor {

void doctor_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::doctor
