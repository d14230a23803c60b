#pragma once
// The bundle commands: `inspect` and `bundle inspect` (inspection of a project before anything
// is compiled) and `build` (the project compiled into its bundle directory).

#include "cli/frontend/command_line.hpp"
#include "cli/state/context.hpp"

namespace brindlemoor::cli::commands::bundle {

// Run the chosen command and print its report.
int dispatch_inspect(const frontend::BundleInspectArgs& args, const state::CommandContext& context);
int dispatch_build(const frontend::BuildArgs& args, const state::CommandContext& context);
int dispatch_bundle(const frontend::BundleCommands& command, const state::CommandContext& context);

}  // namespace brindlemoor::cli::commands::bundle
