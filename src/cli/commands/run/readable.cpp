#include "cli/commands/run/readable.hpp"

#include "cli/commands/run/refusal_lines.hpp"

namespace brindlemoor::cli::commands::run {

// A run refused under --non-interactive without a session: its message; one refused for an
// active process: how to clear it on that coordinator.
void run_readable(frontend::Lines& lines, const core::Json& report) {
    frontend::push_refusal_message(lines, report);
    push_refused_run_lines(lines, report);
}

}  // namespace brindlemoor::cli::commands::run
