#pragma once
// `run`: an entrypoint of the project launched as a virtual process on a local, self-hosted or
// hosted coordinator.

#include <filesystem>

#include "cli/frontend/command_line.hpp"
#include "cli/frontend/output.hpp"
#include "cli/commands/run/plan.hpp"

namespace brindlemoor::cli::commands {

// Refuses a non-interactive run without credential or explicit target (the
// authentication-required report); runs a hosted plan or an endpoint with a scheme on that
// coordinator; runs everything else on local services.
cli::CommandReport run_report(const cli::RunArgs& args, const std::filesystem::path& working_directory,
                              const cli::CliSession& session);

// Finds the credential for the project directory, runs, and prints the report.
void dispatch_run(const cli::RunArgs& args);

}  // namespace brindlemoor::cli::commands
