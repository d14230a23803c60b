/*
 * Defines the command-table rows of `inspect`, `build` and `bundle inspect` and the actions behind
 * them. Each row pairs its option definitions with a leaf_action that parses values into an args
 * record, then calls a builder with that record and the context's directory. `inspect` and `bundle
 * inspect` share options, parser and action; `build` adds --output and a readable-text hook.
 */
#include "cli/commands/bundle/bundle.hpp"

#include "cli/commands/bundle/readable.hpp"
#include "cli/bundle/build.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::bundle {

namespace {

// Both read the project that --project names, else the working directory.
cli::bundle::BundleInspection project_inspection(const BundleInspectArgs& args, const state::CommandContext& context) {
    // Copies the parsed options into the inspection input; the context's directory goes along with
    // it.
    const cli::bundle::InspectionInput input{args.project, args.source_provider, args.disabled_source_providers};
    return cli::bundle::bundle_inspection(input, context.directory());
}

frontend::CommandReport project_build(const BuildArgs& args, const state::CommandContext& context) {
    const cli::bundle::BuildInput input{args.project, args.source_provider, args.disabled_source_providers,
                                        args.output};
    return cli::bundle::build_report(input, context.directory());
}

}  // namespace

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

namespace {

// --project, --source-provider and --disable-source-provider, --output for a build, then --json.
std::vector<ArgumentDef> inspect_options(bool with_output) {
    // The shared three come first, --output only for a build, and --json always last.
    std::vector<ArgumentDef> args{
        ArgumentDef{.field = "project", .long_name = "project", .kind = K::OptionalPath},
        ArgumentDef{.field = "source_provider", .long_name = "source-provider", .kind = K::OptionalText},
        ArgumentDef{.field = "disabled_source_providers", .long_name = "disable-source-provider", .kind = K::TextList},
    };
    if (with_output) args.push_back(ArgumentDef{.field = "output", .long_name = "output", .kind = K::OptionalPath});
    args.push_back(ArgumentDef{.field = "json", .long_name = "json"});
    return args;
}

// The names read here must match the .field strings in inspect_options, which are the keys the
// parsed values are stored under.
BundleInspectArgs inspect_args(const ParsedValues& v) {
    return BundleInspectArgs{.project = v.optional_path("project"),
                             .source_provider = v.optional_text("source_provider"),
                             .disabled_source_providers = v.list("disabled_source_providers"),
                             .json = v.flag("json")};
}

}  // namespace

std::vector<frontend::CommandNode> command_rows() {
    // The `bundle` row has no options or action of its own, only an `inspect` subcommand identical
    // to the top-level one.
    return {
        frontend::CommandNode{
            .name = "inspect",
            .args = inspect_options(false),
            .action = frontend::leaf_action(project_inspection, inspect_args),
        },
        frontend::CommandNode{
            .name = "build",
            .args = inspect_options(true),
            .action = frontend::leaf_action(
                project_build,
                [](const ParsedValues& v) {
                    // Parsed inline rather than through inspect_args, since a build also reads
                    // --output.
                    return BuildArgs{.project = v.optional_path("project"),
                                     .source_provider = v.optional_text("source_provider"),
                                     .disabled_source_providers = v.list("disabled_source_providers"),
                                     .output = v.optional_path("output"),
                                     .json = v.flag("json")};
                },
                build_readable),
        },
        frontend::CommandNode{
            .name = "bundle",
            .subcommands = {frontend::CommandNode{
                .name = "inspect",
                .args = inspect_options(false),
                .action = frontend::leaf_action(project_inspection, inspect_args),
            }},
        },
    };
}

}  // namespace brindlemoor::cli::commands::bundle
