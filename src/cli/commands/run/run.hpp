#pragma once
// `run`: an entrypoint of the project launched as a virtual process on a local, self-hosted or
// hosted coordinator.

#include <filesystem>
#include <vector>

#include "cli/commands/run/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"
#include "cli/commands/run/plan.hpp"

namespace brindlemoor::cli::commands::run {

// Refuses a non-interactive run without credential or explicit target (the
// authentication-required report); runs a hosted plan or an endpoint with a scheme on that
// coordinator; runs everything else on local services.
// `project_state` is the context of the project directory, where the run's session and link live.
frontend::CommandReport run_report(const RunArgs& args, const std::filesystem::path& working_directory,
                                   const state::CliSession& session, const state::CommandContext& project_state);

// The group's rows of the command table: `run`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::run
