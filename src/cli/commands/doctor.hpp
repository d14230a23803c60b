#pragma once
// `doctor`: the checks of the local machine, the coordinator and the sign-in state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config.hpp"
#include "cli/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport doctor_report(const cli::CliScopeArgs& scope, const std::filesystem::path& working_directory);

// Runs the chosen command and prints its report.
void dispatch_doctor(const cli::DoctorArgs& args);

}  // namespace brindlemoor::cli::commands
