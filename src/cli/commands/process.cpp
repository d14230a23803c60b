/*
 * Runs the process subcommands and prints each report. dispatch_process visits the parsed
 * subcommand variant, hands the stored session it was given to the matching report function, and
 * emits the report with the json flag of that subcommand's scope. Only list builds a report here,
 * by one request over its own coordinator connection; the other four pass their command words to
 * not_built.
 */
#include "cli/commands/process.hpp"

#include <variant>

#include "cli/client.hpp"
#include "cli/command_support.hpp"
#include "cli/process_scope.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport process_list_report_with_session(cli::CliScopeArgs scope,
                                                    const std::optional<cli::StoredCliSession>& session) {
    // The process scope rule is applied to this by-value copy, so the caller's arguments stay as
    // parsed.
    cli::hydrate_process_scope(scope, session);
    // Without a coordinator nothing is sent and an empty processes list is reported.
    if (!scope.coordinator) {
        return cli::CommandReport{
            {"command", "process list"}, {"status", "requires_coordinator"}, {"processes", core::Json::array()}};
    }
    const std::string& coordinator = *scope.coordinator;
    // One connection carries the single request; its completed-request count is reported at the
    // end.
    cli::JsonLineSession connection = cli::JsonLineSession::connect(coordinator);
    // The public form names only the type, while the trusted form adds tenant, project and acting
    // user; authenticated_or_local_trusted_request picks between them from the coordinator and
    // session.
    core::Json request = cli::authenticated_or_local_trusted_request(
        coordinator, session, cli::PublicRequest{{{"type", "list_processes"}}},
        cli::TrustedRequest{{{"type", "list_processes"},
                             {"tenant", scope.tenant},
                             {"project", scope.project},
                             {"actor_user", scope.user}}});
    core::Json reply = connection.request(std::move(request));
    // A reply without processes is reported with an empty list.
    core::Json processes = core::member_or(reply, "processes", core::Json::array());
    return cli::CommandReport{{"command", "process list"},
                              {"status", "ok"},
                              {"coordinator", coordinator},
                              {"tenant", scope.tenant},
                              {"project", scope.project},
                              {"user", scope.user},
                              {"processes", std::move(processes)},
                              {"response", std::move(reply)},
                              {"coordinator_session_requests", connection.completed_requests()}};
}

cli::CommandReport process_status_report_with_session(const cli::ProcessStatusArgs&,
                                                      const std::optional<cli::StoredCliSession>&) {
    // Status, restart, cancel and abort each hand only their command words to not_built.
    cli::not_built("process status");
}

cli::CommandReport process_restart_report_with_session(const cli::ProcessRestartArgs&,
                                                       const std::optional<cli::StoredCliSession>&) {
    cli::not_built("process restart");
}

cli::CommandReport process_cancel_report_with_session(const cli::ProcessCancelArgs&,
                                                      const std::optional<cli::StoredCliSession>&) {
    cli::not_built("process cancel");
}

cli::CommandReport process_abort_report_with_session(const cli::ProcessAbortArgs&,
                                                     const std::optional<cli::StoredCliSession>&) {
    cli::not_built("process abort");
}

void dispatch_process(const cli::ProcessCommands& command, const std::optional<cli::StoredCliSession>& session) {
    // Each alternative takes the json flag from its own arguments' scope.
    std::visit(cli::overloaded{
                   [&](const cli::ProcessListArgs& a) {
                       cli::emit_report(process_list_report_with_session(a.scope, session), a.scope.json);
                   },
                   [&](const cli::ProcessStatusArgs& a) {
                       cli::emit_report(process_status_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::ProcessRestartArgs& a) {
                       cli::emit_report(process_restart_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::ProcessCancelArgs& a) {
                       cli::emit_report(process_cancel_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::ProcessAbortArgs& a) {
                       cli::emit_report(process_abort_report_with_session(a, session), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
