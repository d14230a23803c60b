#include "cli/commands/bundle/bundle.hpp"

#include <variant>

#include "cli/bundle/build.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::bundle {

int dispatch_inspect(const frontend::BundleInspectArgs& args, const state::CommandContext& context) {
    const cli::bundle::InspectionInput input{args.project, args.source_provider, args.disabled_source_providers};
    return frontend::emit_report(cli::bundle::bundle_inspection(input, context.directory()), args.json);
}

int dispatch_build(const frontend::BuildArgs& args, const state::CommandContext& context) {
    const cli::bundle::BuildInput input{args.project, args.source_provider, args.disabled_source_providers,
                                        args.output};
    return frontend::emit_report(cli::bundle::build_report(input, context.directory()), args.json);
}

int dispatch_bundle(const frontend::BundleCommands& command, const state::CommandContext& context) {
    return std::visit(
        frontend::overloaded{
            [&](const frontend::BundleInspectArgs& a) { return dispatch_inspect(a, context); },
        },
        command);
}

}  // namespace brindlemoor::cli::commands::bundle
