#pragma once
// `task list|restart`: the tasks of a virtual process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/task/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::task {

frontend::CommandReport task_list_report_with_session(const TaskListArgs& args,
                                                      const std::optional<state::StoredCliSession>& session);
frontend::CommandReport task_restart_report_with_session(const TaskRestartArgs& args,
                                                         const std::optional<state::StoredCliSession>& session);

// The group's rows of the command table: `task`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::task
