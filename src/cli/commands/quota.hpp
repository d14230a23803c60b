#pragma once
// `quota status`: the quota posture of a coordinator project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport quota_status_report(const cli::CliScopeArgs& scope, const std::filesystem::path& working_directory);

// Runs the chosen subcommand and prints its report.
void dispatch_quota(const cli::QuotaCommands& command);

}  // namespace brindlemoor::cli::commands
