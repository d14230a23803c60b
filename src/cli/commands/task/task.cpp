/*
 * Defines the `task` command group: its list and restart reports and the table rows that parse
 * options into `TaskListArgs` and `TaskRestartArgs`. `leaf_action` ties each report function to
 * its argument builder and readable writer. Listing asks the coordinator for task events only when
 * `--coordinator` is given. It summarises the fetched events and shows a redacted copy. Restart
 * requires `--yes` and then `--coordinator` before one request goes out in the typed scope, with
 * an error reply kept as report data.
 */
#include "cli/commands/task/task.hpp"

#include "cli/commands/task/readable.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/confirm.hpp"
#include "cli/coordinator/task_events.hpp"
#include "cli/coordinator/request_summaries.hpp"

namespace brindlemoor::cli::commands::task {

// Both task commands take the coordinator from --coordinator alone and the scope as typed; the
// stored session only authenticates a request to its own coordinator.

frontend::CommandReport task_list_report_with_session(const TaskListArgs& args,
                                                      const std::optional<state::StoredCliSession>& session) {
    // `fetched` is empty without a coordinator, and `shown` is then null, which the readable text
    // reports as nothing asked.
    coordinator::ReportTaskEvents events =
        coordinator::task_events_for_report(args.scope.coordinator, args.scope, args.process, session);
    // Summaries come from the fetched events, not the redacted copy placed in the report.
    core::Json tasks = coordinator::task_summaries(events.fetched);
    return frontend::CommandReport{{"command", "task list"},
                                   {"process", core::text_or_null(args.process)},
                                   {"tasks", std::move(tasks)},
                                   {"events", std::move(events.shown)}};
}

frontend::CommandReport task_restart_report_with_session(const TaskRestartArgs& args,
                                                         const std::optional<state::StoredCliSession>& session) {
    const state::CliScopeArgs& scope = args.scope;
    // Nothing is sent without `--yes`. For task t1 in process p, the report's rerun command is
    // `brindlemoor task restart t1 --process p --yes`.
    if (!args.yes) {
        return frontend::confirmation_required_report(
            "task restart", "restart_selected_task",
            core::Json{{"coordinator", core::text_or_null(scope.coordinator)},
                       {"tenant", scope.tenant},
                       {"project", scope.project},
                       {"process", args.process},
                       {"task", args.task}},
            "brindlemoor task restart " + args.task + " --process " + args.process + " --yes");
    }
    // Because confirmation is checked first, a missing coordinator is reported only after `--yes`.
    if (!scope.coordinator) {
        return frontend::CommandReport{{"command", "task restart"},
                                       {"status", "requires_coordinator"},
                                       {"process", args.process},
                                       {"task", args.task},
                                       {"requires_confirmation", false},
                                       {"restart_request",
                                        {{"status", "requires_coordinator"},
                                         {"operation", "restart_selected_task"},
                                         {"explicit_user_action", true},
                                         {"clean_boundary_required", true}}}};
    }
    // A refusal, an error reply included, is the report's data and sets the exit status.
    coordinator::Exchange exchange = coordinator::request_in_scope(
        *scope.coordinator, session, {{"type", "restart_task"}, {"process", args.process}, {"task", args.task}},
        coordinator::trusted_scope(scope), coordinator::ErrorReply::Keep);
    // With `ErrorReply::Keep` the reply may be an error reply, and the summary is built from it
    // all the same.
    core::Json summary = coordinator::task_restart_request_summary(exchange.reply, false);
    return frontend::CommandReport{{"command", "task restart"},
                                   {"coordinator", *scope.coordinator},
                                   {"process", args.process},
                                   {"task", args.task},
                                   {"requires_confirmation", false},
                                   {"restart_request", std::move(summary)},
                                   {"response", std::move(exchange.reply)},
                                   {"coordinator_session_requests", exchange.requests}};
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    // One group row, `task`, holds both leaves. Their argument definitions pass through `scoped`,
    // and each parsed result is built into an options record by the lambda.
    return {frontend::CommandNode{
        .name = "task",
        .subcommands =
            {
                frontend::CommandNode{
                    .name = "list",
                    .args = frontend::scoped(
                        {ArgumentDef{.field = "process", .long_name = "process", .kind = K::OptionalText}}),
                    .action = frontend::leaf_action(
                        task_list_report_with_session,
                        [](const ParsedValues& v) {
                            // `process` stays empty when `--process` is absent and is reported as
                            // null.
                            return TaskListArgs{.scope = v.scope(), .process = v.optional_text("process")};
                        },
                        task_list_readable),
                },
                frontend::CommandNode{
                    .name = "restart",
                    .args = frontend::scoped(
                        {ArgumentDef{.field = "task", .kind = K::Text, .required = true},
                         ArgumentDef{
                             .field = "process", .long_name = "process", .kind = K::Text, .default_text = "vp-current"},
                         ArgumentDef{.field = "yes", .long_name = "yes"}}),
                    .action = frontend::leaf_action(
                        task_restart_report_with_session,
                        [](const ParsedValues& v) {
                            // `process` always has text here thanks to its default, unlike the
                            // optional one of `task list`.
                            return TaskRestartArgs{.scope = v.scope(),
                                                   .task = v.text("task"),
                                                   .process = v.text("process"),
                                                   .yes = v.flag("yes")};
                        },
                        task_restart_readable),
                },
            },
    }};
}

}  // namespace brindlemoor::cli::commands::task
