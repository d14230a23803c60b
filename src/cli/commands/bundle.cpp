#include "cli/commands/bundle.hpp"

#include <variant>

#include "cli/bundle/build.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/frontend/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands {

void dispatch_inspect(const cli::BundleInspectArgs& args) {
    cli::emit_report(bundle_inspection(args, cli::working_directory()), args.json);
}

void dispatch_build(const cli::BuildArgs& args) {
    cli::emit_report(build_report(args, cli::working_directory()), args.json);
}

void dispatch_bundle(const cli::BundleCommands& command) {
    std::visit(
        cli::overloaded{
            [](const cli::BundleInspectArgs& a) { dispatch_inspect(a); },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
