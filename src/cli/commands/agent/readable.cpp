/*
 * Writes the agent and fingerprint lines of an agent report, each only when present; the enroll
 * text is exactly these lines.
 */
#include "cli/commands/agent/readable.hpp"

namespace brindlemoor::cli::commands::agent {

void push_agent_key_lines(frontend::Lines& lines, const core::Json& report) {
    frontend::push_nested_string_field(lines, report, "agent", "agent");
    frontend::push_nested_string_field(lines, report, "public_key_fingerprint", "fingerprint");
}

void agent_enroll_readable(frontend::Lines& lines, const core::Json& report) { push_agent_key_lines(lines, report); }

}  // namespace brindlemoor::cli::commands::agent
