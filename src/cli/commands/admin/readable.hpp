#pragma once
// What the `admin` commands add to the readable text of their reports, after the fixed lines
// (`admin revoke-node` and `admin stop-process` add those of the commands they run).

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::admin {

void admin_status_readable(frontend::Lines& lines, const core::Json& report);
void admin_bootstrap_readable(frontend::Lines& lines, const core::Json& report);
void admin_suspend_tenant_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::admin
