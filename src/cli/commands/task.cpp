/*
 * Builds and prints the reports of `task list` and `task restart`, which share the stored session
 * that `dispatch_task` reads once. The list report fetches task events and derives task summaries
 * from the full events. It then keeps only a redacted copy for display. The restart report first
 * demands `--yes`, then a coordinator, and then sends one request. That request is sent in a
 * public form for an authenticated session and in a trusted form that adds tenant, project and
 * `actor_user`.
 */
#include "cli/commands/task.hpp"

#include <variant>

#include "cli/coordinator/client.hpp"
#include "cli/frontend/context.hpp"
#include "cli/frontend/confirm.hpp"
#include "cli/coordinator/task_events.hpp"
#include "cli/coordinator/request_summaries.hpp"

namespace brindlemoor::cli::commands {

// Both task commands take the coordinator from --coordinator alone and the scope as typed; the
// stored session only authenticates a request to its own coordinator.

cli::CommandReport task_list_report_with_session(const cli::TaskListArgs& args,
                                                 const std::optional<cli::StoredCliSession>& session) {
    std::optional<cli::TaskEventsEnvelope> events =
        cli::list_task_events_if_available_with_session(args.scope.coordinator, args.scope, args.process, session);
    // Summaries are taken before `redact_task_events` consumes the events, so they are derived
    // from the unredacted reply.
    core::Json tasks = cli::task_summaries(events);
    std::optional<cli::TaskEventsEnvelope> shown = cli::redact_task_events(std::move(events));
    // When nothing was fetched or redaction yields nothing, `events` is null.
    return cli::CommandReport{{"command", "task list"},
                              {"process", core::text_or_null(args.process)},
                              {"tasks", std::move(tasks)},
                              {"events", shown ? std::move(*shown) : core::Json(nullptr)}};
}

cli::CommandReport task_restart_report_with_session(const cli::TaskRestartArgs& args,
                                                    const std::optional<cli::StoredCliSession>& session) {
    const cli::CliScopeArgs& scope = args.scope;
    // Without `--yes` nothing is sent. The report carries the command to rerun; for task t1 in
    // process p that is `brindlemoor task restart t1 --process p --yes`.
    if (!args.yes) {
        return cli::confirmation_required_report(
            "task restart", "restart_selected_task",
            core::Json{{"coordinator", core::text_or_null(scope.coordinator)},
                       {"tenant", scope.tenant},
                       {"project", scope.project},
                       {"process", args.process},
                       {"task", args.task}},
            "brindlemoor task restart " + args.task + " --process " + args.process + " --yes");
    }
    // The confirmation check runs first, so a missing coordinator is reported only once `--yes`
    // was given.
    if (!scope.coordinator) {
        return cli::CommandReport{{"command", "task restart"},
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
    // The public form holds only the operation and its target. Scope and actor are added on a
    // separate copy, so an authenticated request never names them.
    const core::Json public_form{{"type", "restart_task"}, {"process", args.process}, {"task", args.task}};
    core::Json trusted_form = public_form;
    trusted_form["tenant"] = scope.tenant;
    trusted_form["project"] = scope.project;
    // `actor_user` takes the scope's user as typed, not a linked one.
    trusted_form["actor_user"] = scope.user;
    // A refusal, an error reply included, is the report's data and sets the exit status.
    cli::Exchange exchange = cli::exchange_in_own_session(*scope.coordinator, session, cli::PublicRequest{public_form},
                                                          cli::TrustedRequest{std::move(trusted_form)},
                                                          cli::ErrorReply::Keep);
    // The summary is built from the reply even when it is an error reply, since `ErrorReply::Keep`
    // returns it instead of failing.
    core::Json summary = cli::task_restart_request_summary(exchange.reply, false);
    return cli::CommandReport{{"command", "task restart"},
                              {"coordinator", *scope.coordinator},
                              {"process", args.process},
                              {"task", args.task},
                              {"requires_confirmation", false},
                              {"restart_request", std::move(summary)},
                              {"response", std::move(exchange.reply)},
                              {"coordinator_session_requests", exchange.requests}};
}

int dispatch_task(const cli::TaskCommands& command, const cli::CommandContext& context) {
    // Read before the subcommand is chosen, so a damaged file fails every subcommand alike.
    const std::optional<cli::StoredCliSession>& session = context.stored_session();
    // Each alternative of the command variant emits its own report with the `--json` choice of its
    // own scope.
    return std::visit(cli::overloaded{
                   [&](const cli::TaskListArgs& a) {
                       return cli::emit_report(task_list_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::TaskRestartArgs& a) {
                       return cli::emit_report(task_restart_report_with_session(a, session), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
