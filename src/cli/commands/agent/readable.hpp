#pragma once
// What `agent enroll` adds to the readable text of its report, after the fixed lines, and the
// lines of an agent key that the `key` commands show too.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::agent {

// "agent: <agent>" and "fingerprint: <public key fingerprint>", each when the report has it.
void push_agent_key_lines(frontend::Lines& lines, const core::Json& report);

void agent_enroll_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::agent
