#pragma once
// `run`: an entrypoint of the project launched as a virtual process on a local, self-hosted or
// hosted coordinator.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config.hpp"
#include "cli/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport run_report(const cli::RunArgs& args, const std::filesystem::path& working_directory);

// Runs the chosen command and prints its report.
void dispatch_run(const cli::RunArgs& args);

}  // namespace brindlemoor::cli::commands
