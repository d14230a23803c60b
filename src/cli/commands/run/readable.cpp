#include "cli/commands/run/readable.hpp"

namespace brindlemoor::cli::commands::run {

// A run refused under --non-interactive without a session: its message.
void run_readable(frontend::Lines& lines, const core::Json& report) { frontend::push_refusal_message(lines, report); }

}  // namespace brindlemoor::cli::commands::run
