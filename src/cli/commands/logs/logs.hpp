#pragma once
// `logs`: the task output a coordinator keeps for a process or task.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::logs {

frontend::CommandReport logs_report_with_session(const frontend::LogsArgs& args,
                                                 const std::optional<state::StoredCliSession>& session);

// Runs the chosen command and prints its report, with the stored session read once for the group.
int dispatch_logs(const frontend::LogsArgs& args, const state::CommandContext& context);

}  // namespace brindlemoor::cli::commands::logs
