#pragma once
// `process list|status|restart|cancel|abort`: the virtual processes of a coordinator project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
#include "cli/frontend/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands {

// The virtual processes of the scope after the process scope rule: "requires_coordinator"
// without a coordinator (nothing is sent), else the reply's `processes` and the whole reply.
// Fails on a connection, request form, transport or error-reply failure.
cli::CommandReport process_list_report_with_session(cli::CliScopeArgs scope,
                                                    const std::optional<cli::StoredCliSession>& session);
cli::CommandReport process_status_report_with_session(const cli::ProcessStatusArgs& args,
                                                      const std::optional<cli::StoredCliSession>& session);
cli::CommandReport process_restart_report_with_session(const cli::ProcessRestartArgs& args,
                                                       const std::optional<cli::StoredCliSession>& session);
// Also the handler of `admin stop-process`, which runs it with no stored session.
cli::CommandReport process_cancel_report_with_session(const cli::ProcessCancelArgs& args,
                                                      const std::optional<cli::StoredCliSession>& session);
cli::CommandReport process_abort_report_with_session(const cli::ProcessAbortArgs& args,
                                                     const std::optional<cli::StoredCliSession>& session);

// Runs the chosen subcommand and prints its report, with the stored session read once for the group.
int dispatch_process(const cli::ProcessCommands& command, const cli::CommandContext& context);

}  // namespace brindlemoor::cli::commands
