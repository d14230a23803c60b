/*
 * The `run` report comes from not_built; dispatch_run passes the working directory to it and hands
 * the result to emit_report with the json flag.
 */
#include "cli/commands/run.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport run_report(const cli::RunArgs&, const std::filesystem::path&) { cli::not_built("run"); }

void dispatch_run(const cli::RunArgs& args) { cli::emit_report(run_report(args, cli::working_directory()), args.json); }

}  // namespace brindlemoor::cli::commands
