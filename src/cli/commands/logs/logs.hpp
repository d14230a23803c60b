#pragma once
// `logs`: the task output a coordinator keeps for a process or task.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/logs/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::logs {

frontend::CommandReport logs_report_with_session(const LogsArgs& args,
                                                 const std::optional<state::StoredCliSession>& session);

// The group's rows of the command table: `logs`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::logs
