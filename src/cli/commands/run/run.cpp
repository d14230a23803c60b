#include "cli/commands/run/run.hpp"

#include "cli/state/auth_scope.hpp"
#include "cli/frontend/context.hpp"
#include "cli/state/config.hpp"
#include "cli/commands/run/coordinator_run.hpp"
#include "cli/commands/run/local.hpp"

namespace brindlemoor::cli::commands {

namespace {

const std::vector<std::string>& run_next_actions() {
    static const std::vector<std::string> actions{
        "brindlemoor login --browser", "set BRINDLEMOOR_AGENT_PRIVATE_KEY for automation",
        "pass --local to run against local services", "pass --coordinator for an explicit self-hosted coordinator"};
    return actions;
}

cli::CommandReport authentication_required_report(const std::filesystem::path& project, const std::string& entry) {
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
                      {"machine_error", cli::non_interactive_auth_machine_error(message, run_next_actions())}};
}

}  // namespace

cli::CommandReport run_report(const cli::RunArgs& args, const std::filesystem::path& working_directory,
                              const cli::CliSession& session, const cli::CommandContext& project_state) {
    const std::filesystem::path project = args.project.value_or(working_directory);
    const std::string entry = args.entry.value_or("build");
    if (!args.coordinator && !args.local && args.non_interactive && session.is_anonymous()) {
        return authentication_required_report(project, entry);
    }

    cli::RunPlan plan{project, entry, cli::CoordinatorSelection::local_only(), std::nullopt, session};
    if (args.coordinator) {
        plan.coordinator = cli::CoordinatorSelection::local_override(*args.coordinator);
    } else if (!args.local && !session.is_anonymous()) {
        plan.coordinator = cli::CoordinatorSelection::hosted();
        plan.hosted_coordinator_endpoint = cli::default_hosted_coordinator_endpoint();
    }

    const bool remote = plan.coordinator.kind == cli::CoordinatorSelection::Kind::Hosted ||
                        plan.coordinator.override_endpoint.find("://") != std::string::npos;
    if (remote) return cli::coordinator_run_report(std::move(plan), project_state);
    return cli::local_run_report(plan, project_state);
}

int dispatch_run(const cli::RunArgs& args, const cli::CommandContext& context) {
    // A run keeps its state in the project directory, which is the working directory unless
    // --project names another.
    const cli::CommandContext project_state =
        args.project ? cli::CommandContext(*args.project) : context;
    const cli::CliSession session = cli::session_from_sources(project_state);
    return cli::emit_report(run_report(args, context.directory(), session, project_state), args.json);
}

}  // namespace brindlemoor::cli::commands
