#pragma once
// `task list|restart`: the tasks of a virtual process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
#include "cli/frontend/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport task_list_report_with_session(const cli::TaskListArgs& args,
                                                 const std::optional<cli::StoredCliSession>& session);
cli::CommandReport task_restart_report_with_session(const cli::TaskRestartArgs& args,
                                                    const std::optional<cli::StoredCliSession>& session);

// Runs the chosen subcommand and prints its report, with the stored session read once for the group.
int dispatch_task(const cli::TaskCommands& command, const cli::CommandContext& context);

}  // namespace brindlemoor::cli::commands
