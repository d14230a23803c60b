#pragma once
// The debug adapter: where it is found, the plan report of `dap --plan`, and its launch with
// the terminal's own standard streams.

#include <filesystem>
#include <string>

#include "cli/command_line.hpp"
#include "cli/output.hpp"

namespace brindlemoor {

inline constexpr const char* kDapProgram = "brindlemoor-debug-dap";

// BRINDLEMOOR_DAP_BIN when set (as given, unchecked), else the adapter beside the running
// client. Never a program from the working directory: an editor starts `dap` in whatever
// folder is open, and that folder's contents are not ours to run.
std::filesystem::path dap_binary_path();

// command "dap", adapter, args, external_website_required false. Starts nothing.
CommandReport dap_plan(const DapArgs& args);

// Runs the adapter with the arguments and our standard streams and waits for it. Succeeds
// only when it exits with 0.
void exec_dap(const DapArgs& args);

// How a child ended, from a raw wait status: "exit status: N", or "signal: N (SIGNAME)"
// with " (core dumped)" when it dumped core.
std::string describe_wait_status(int raw_status);

}  // namespace brindlemoor
