#include "cli/commands/quota/readable.hpp"

namespace brindlemoor::cli::commands::quota {

// The usage value by value, then the action blocked next.
void quota_status_readable(frontend::Lines& lines, const core::Json& report) {
    frontend::push_usage_values(lines, core::member(report, "current_usage"));
    frontend::push_blocked_action_values(lines, core::member(report, "next_blocked_action"));
}

}  // namespace brindlemoor::cli::commands::quota
