#pragma once
// `dap` (the debug adapter's plan and its launch with the terminal's own standard streams; the
// lookup is in tools) and `debug attach`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/state/config.hpp"

#include "cli/frontend/command_line.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::debug {

// command "dap", adapter, args, external_website_required false. Starts nothing.
frontend::CommandReport dap_plan(const frontend::DapArgs& args);

// Runs the adapter with the arguments and our standard streams and waits for it. Succeeds
// only when it exits with 0.
void exec_dap(const frontend::DapArgs& args);

// Asks the coordinator of the process scope whether a debugger may attach to --process and
// reports its answer beside `dap`, the located adapter's path as text; starts nothing.
// Without a coordinator, the offline report (nothing sent). A denial is a report; a
// connection, request form, transport or error-reply failure fails.
frontend::CommandReport debug_attach_report_with_dap_and_session(frontend::DebugAttachArgs args, std::string dap,
                                                                 const std::optional<state::StoredCliSession>& session);

// Run the chosen command; `dap` without --plan prints nothing of its own.
int dispatch_dap(const frontend::DapArgs& args, const state::CommandContext& context);
int dispatch_debug(const frontend::DebugCommands& command, const state::CommandContext& context);

}  // namespace brindlemoor::cli::commands::debug
