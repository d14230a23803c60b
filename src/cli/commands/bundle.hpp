#pragma once
// The bundle commands: `inspect` and `bundle inspect` (inspection of a project before anything
// is compiled) and `build` (the project compiled into its bundle directory).

#include "cli/frontend/command_line.hpp"
#include "cli/frontend/context.hpp"

namespace brindlemoor::cli::commands {

// Run the chosen command and print its report.
int dispatch_inspect(const cli::BundleInspectArgs& args, const cli::CommandContext& context);
int dispatch_build(const cli::BuildArgs& args, const cli::CommandContext& context);
int dispatch_bundle(const cli::BundleCommands& command, const cli::CommandContext& context);

}  // namespace brindlemoor::cli::commands
