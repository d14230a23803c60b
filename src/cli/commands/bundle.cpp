/*
 * Runs a bundle command's report builder against the context's directory and hands the report to
 * emit_report with the --json flag, returning its exit code.
 */
#include "cli/commands/bundle.hpp"

#include <variant>

#include "cli/bundle/build.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/frontend/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands {

int dispatch_inspect(const cli::BundleInspectArgs& args, const cli::CommandContext& context) {
    return cli::emit_report(bundle_inspection(args, context.directory()), args.json);
}

int dispatch_build(const cli::BuildArgs& args, const cli::CommandContext& context) {
    return cli::emit_report(build_report(args, context.directory()), args.json);
}

int dispatch_bundle(const cli::BundleCommands& command, const cli::CommandContext& context) {
    // Each alternative of the command variant needs a matching case.
    return std::visit(
        cli::overloaded{
            [&](const cli::BundleInspectArgs& a) { return dispatch_inspect(a, context); },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
