#include "cli/commands/bundle/bundle.hpp"

#include <variant>

#include "cli/bundle/build.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/frontend/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::bundle {

int dispatch_inspect(const frontend::BundleInspectArgs& args, const frontend::CommandContext& context) {
    return frontend::emit_report(cli::bundle::bundle_inspection(args, context.directory()), args.json);
}

int dispatch_build(const frontend::BuildArgs& args, const frontend::CommandContext& context) {
    return frontend::emit_report(cli::bundle::build_report(args, context.directory()), args.json);
}

int dispatch_bundle(const frontend::BundleCommands& command, const frontend::CommandContext& context) {
    return std::visit(
        frontend::overloaded{
            [&](const frontend::BundleInspectArgs& a) { return dispatch_inspect(a, context); },
        },
        command);
}

}  // namespace brindlemoor::cli::commands::bundle
