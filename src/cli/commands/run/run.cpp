/*
 * Implements the `run` command. It parses its arguments into `RunArgs`, loads the session from the
 * project's state, and sends the run down either the local or the coordinator path. `run_report`
 * first refuses an anonymous non-interactive run that names neither `--local` nor `--coordinator`.
 * It then builds a `RunPlan` whose coordinator selection and endpoint decide the path. The
 * readable text for either result comes from `run_readable`.
 */
#include "cli/commands/run/run.hpp"

#include "cli/commands/run/readable.hpp"
#include "cli/state/auth_scope.hpp"
#include "cli/state/context.hpp"
#include "cli/state/scope.hpp"
#include "cli/commands/run/coordinator_run.hpp"
#include "cli/commands/run/local.hpp"
#include "cli/host/environment.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

// The list is static and built once, so the report's own `next_actions` and its `machine_error`
// carry the same entries.
const std::vector<std::string>& run_next_actions() {
    static const std::vector<std::string> actions{
        "brindlemoor login --browser", std::string("set ") + host::kAgentPrivateKeyVariable + " for automation",
        "pass --local to run against local services", "pass --coordinator for an explicit self-hosted coordinator"};
    return actions;
}

// This report is built without contacting any coordinator or opening a browser, and `safe_failure`
// marks that nothing was started.
frontend::CommandReport authentication_required_report(const std::filesystem::path& project, const std::string& entry) {
    static constexpr std::string_view message =
        "non-interactive run requires an authenticated human or agent session unless --local or --coordinator is "
        "explicit";
    return core::Json{{"command", "run"},
                      {"status", "authentication_required"},
                      {"project_root", core::path_json_text(project)},
                      {"entry", entry},
                      {"non_interactive", true},
                      {"browser_opened", false},
                      {"safe_failure", true},
                      {"message", message},
                      {"next_actions", run_next_actions()},
                      {"external_website_required", false},
                      {"machine_error", state::non_interactive_auth_machine_error(message, run_next_actions())}};
}

}  // namespace

frontend::CommandReport run_report(const RunArgs& args, const std::filesystem::path& working_directory,
                                   const state::CliSession& session, const state::CommandContext& project_state) {
    // Without arguments, the project is the working directory and the entry is "build".
    const std::filesystem::path project = args.project.value_or(working_directory);
    const std::string entry = args.entry.value_or("build");
    // For example, `--non-interactive` with an anonymous session and no other flags gives
    // authentication_required, while adding `--local` or `--coordinator` skips this check.
    if (!args.coordinator && !args.local && args.non_interactive && session.is_anonymous()) {
        return authentication_required_report(project, entry);
    }

    // The plan starts as local-only. `--coordinator` wins even alongside `--local`, and the hosted
    // coordinator is chosen only when neither flag is given and the session is not anonymous.
    RunPlan plan{project, entry, CoordinatorSelection::local_only(), std::nullopt, session};
    if (args.coordinator) {
        plan.coordinator = CoordinatorSelection::local_override(*args.coordinator);
    } else if (!args.local && !session.is_anonymous()) {
        plan.coordinator = CoordinatorSelection::hosted();
        plan.hosted_coordinator_endpoint = std::string(state::kHostedCoordinatorEndpoint);
    }

    const bool remote = plan.coordinator.kind == CoordinatorSelection::Kind::Hosted ||
                        plan.coordinator.override_endpoint.find("://") != std::string::npos;
    if (remote) return coordinator_run_report(std::move(plan), project_state);
    return local_run_report(plan, project_state);
}

namespace {

frontend::CommandReport run_in_project(const RunArgs& args, const state::CommandContext& context) {
    // A run keeps its state in the project directory, which is the working directory unless
    // --project names another.
    const state::CommandContext project_state = args.project ? state::CommandContext(*args.project) : context;
    const state::CliSession session = state::session_from_sources(project_state);
    return run_report(args, context.directory(), session, project_state);
}

}  // namespace

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

// `entry` has no long name, so it is the positional argument. Each `.field` string is the key the
// parser lambda reads back.
std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "run",
        .args = {ArgumentDef{.field = "entry", .kind = K::OptionalText},
                 ArgumentDef{.field = "project", .long_name = "project", .kind = K::OptionalPath},
                 ArgumentDef{.field = "coordinator", .long_name = "coordinator", .kind = K::OptionalText},
                 ArgumentDef{.field = "local", .long_name = "local"},
                 ArgumentDef{.field = "non_interactive", .long_name = "non-interactive"},
                 ArgumentDef{.field = "json", .long_name = "json"}},
        .action = frontend::leaf_action(
            run_in_project,
            [](const ParsedValues& v) {
                // The accessor names must match the `.field` strings above. A mismatch would read
                // an absent value rather than the parsed option.
                return RunArgs{.entry = v.optional_text("entry"),
                               .project = v.optional_path("project"),
                               .coordinator = v.optional_text("coordinator"),
                               .local = v.flag("local"),
                               .non_interactive = v.flag("non_interactive"),
                               .json = v.flag("json")};
            },
            run_readable),
    }};
}

}  // namespace brindlemoor::cli::commands::run
