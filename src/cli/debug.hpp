#pragma once
// The debug adapter: the plan report of `dap --plan` and its launch with the terminal's own
// standard streams (the lookup is in tools).

#include <filesystem>
#include <string>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "cli/tools.hpp"

namespace brindlemoor {

// command "dap", adapter, args, external_website_required false. Starts nothing.
CommandReport dap_plan(const DapArgs& args);

// Runs the adapter with the arguments and our standard streams and waits for it. Succeeds
// only when it exits with 0.
void exec_dap(const DapArgs& args);

// How a child ended, from a raw wait status: "exit status: N", or "signal: N (SIGNAME)"
// with " (core dumped)" when it dumped core.
std::string describe_wait_status(int raw_status);

}  // namespace brindlemoor
