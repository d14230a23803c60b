#include "cli/commands/process.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport process_list_report_with_session(const cli::CliScopeArgs&,
                                                    const std::optional<cli::StoredCliSession>&) {
    cli::not_built("process list");
}

cli::CommandReport process_status_report_with_session(const cli::ProcessStatusArgs&,
                                                      const std::optional<cli::StoredCliSession>&) {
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
