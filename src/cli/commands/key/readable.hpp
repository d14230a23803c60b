#pragma once
// What the `key` commands add to the readable text of their reports, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::key {

void key_add_readable(frontend::Lines& lines, const core::Json& report);
void key_list_readable(frontend::Lines& lines, const core::Json& report);
void key_revoke_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::key
