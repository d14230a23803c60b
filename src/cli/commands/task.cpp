#include "cli/commands/task.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport task_list_report_with_session(const cli::TaskListArgs&,
                                                 const std::optional<cli::StoredCliSession>&) {
    cli::not_built("task list");
}

cli::CommandReport task_restart_report_with_session(const cli::TaskRestartArgs&,
                                                    const std::optional<cli::StoredCliSession>&) {
    cli::not_built("task restart");
}

void dispatch_task(const cli::TaskCommands& command, const std::optional<cli::StoredCliSession>& session) {
    std::visit(cli::overloaded{
                   [&](const cli::TaskListArgs& a) {
                       cli::emit_report(task_list_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::TaskRestartArgs& a) {
                       cli::emit_report(task_restart_report_with_session(a, session), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
