#pragma once
// What the `node` commands add to the readable text of their reports, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::node {

void node_attach_readable(frontend::Lines& lines, const core::Json& report);
void node_enroll_readable(frontend::Lines& lines, const core::Json& report);
void node_list_readable(frontend::Lines& lines, const core::Json& report);
void node_status_readable(frontend::Lines& lines, const core::Json& report);
// Also that of `admin revoke-node`, whose report is this command's.
void node_revoke_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::node
