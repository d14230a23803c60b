#pragma once
// `dap` (the debug adapter's plan and its launch with the terminal's own standard streams; the
// lookup is in host/programs) and `debug attach`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/state/config.hpp"

#include "cli/commands/debug/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::debug {

// command "dap", adapter, args, external_website_required false. Starts nothing.
frontend::CommandReport dap_plan(const DapArgs& args);

// Runs the adapter with the arguments and our standard streams and waits for it. Succeeds
// only when it exits with 0.
void run_dap(const DapArgs& args);

// Asks the coordinator of the process scope whether a debugger may attach to --process and
// reports its answer beside `dap`, the located adapter's path as text; starts nothing.
// Without a coordinator, the offline report (nothing sent). A denial is a report; a
// connection, request form, transport or error-reply failure fails.
frontend::CommandReport debug_attach_report_with_dap_and_session(DebugAttachArgs args, std::string dap,
                                                                 const std::optional<state::StoredCliSession>& session);

// The plan with --plan; without it the adapter runs and the client prints nothing of its own.
// Returns the exit status.
int dispatch_dap(const DapArgs& args);

// The group's rows of the command table: `dap` and `debug`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::debug
