#pragma once
// `process list|status|restart|cancel|abort`: the virtual processes of a coordinator project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/process/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::process {

// The virtual processes of the scope after the process scope rule: "requires_coordinator"
// without a coordinator (nothing is sent), else the reply's `processes` and the whole reply.
// Fails on a connection, request form, transport or error-reply failure.
frontend::CommandReport process_list_report_with_session(state::CliScopeArgs scope,
                                                         const std::optional<state::StoredCliSession>& session);
frontend::CommandReport process_status_report_with_session(const ProcessStatusArgs& args,
                                                           const std::optional<state::StoredCliSession>& session);
frontend::CommandReport process_restart_report_with_session(const ProcessRestartArgs& args,
                                                            const std::optional<state::StoredCliSession>& session);
// Also the handler of `admin stop-process`, which runs it with no stored session.
frontend::CommandReport process_cancel_report_with_session(const ProcessCancelArgs& args,
                                                           const std::optional<state::StoredCliSession>& session);
frontend::CommandReport process_abort_report_with_session(const ProcessAbortArgs& args,
                                                          const std::optional<state::StoredCliSession>& session);

// The group's rows of the command table: `process`.
std::vector<frontend::CommandNode> command_rows();

// The rows and the record of `process cancel`, which `admin stop-process` shares.
std::vector<frontend::ArgumentDef> cancel_options();
ProcessCancelArgs cancel_args(const frontend::ParsedValues& values);

}  // namespace brindlemoor::cli::commands::process
