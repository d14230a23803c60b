#pragma once
// The bundle commands: `inspect` and `bundle inspect` (inspection of a project before anything
// is compiled) and `build` (the project compiled into its bundle directory).

#include "cli/frontend/command_line.hpp"

namespace brindlemoor::cli::commands {

// Run the chosen command and print its report.
void dispatch_inspect(const cli::BundleInspectArgs& args);
void dispatch_build(const cli::BuildArgs& args);
void dispatch_bundle(const cli::BundleCommands& command);

}  // namespace brindlemoor::cli::commands
