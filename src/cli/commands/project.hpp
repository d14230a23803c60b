#pragma once
// `project init|status|list|select`: the coordinator project linked to the working directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config.hpp"
#include "cli/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport project_init_report(const cli::ProjectInitArgs& args,
                                       const std::filesystem::path& working_directory);
cli::CommandReport project_status_report(const cli::CliScopeArgs& scope,
                                         const std::filesystem::path& working_directory);
cli::CommandReport project_list_report(const cli::CliScopeArgs& scope, const std::filesystem::path& working_directory);
cli::CommandReport project_select_report(const cli::ProjectSelectArgs& args,
                                         const std::filesystem::path& working_directory);

// Runs the chosen subcommand and prints its report.
void dispatch_project(const cli::ProjectCommands& command);

}  // namespace brindlemoor::cli::commands
