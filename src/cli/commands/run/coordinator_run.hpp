#pragma once
// A run on one coordinator: build the bundle, check the module against its digest, pick the
// entrypoint, settle endpoint, scope and credential, start the virtual process (rolled back
// when its outcome is in doubt) and launch the entrypoint with the module inline.

#include <string>

#include "cli/state/context.hpp"
#include "cli/commands/run/endpoint.hpp"
#include "cli/commands/run/plan.hpp"
#include "cli/commands/run/rollback.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

inline constexpr std::string_view kRunProcess = "vp-current";

// "launch-<pid>-<nanoseconds since the epoch>-<counter>", the counter starting at 1 per process.
std::string new_launch_attempt_id();

// The coordinator run report (command "run"); a refused start is a report whose
// `run_start/machine_error` decides the exit status. `override_source` says where a
// LocalOverride endpoint came from (the user, or local services this command started), which
// decides whether BRINDLEMOOR_TOKEN may go there.
// The session and link are those of `project_state`, the project directory's context.
// From the start request on, a termination signal rolls the process back before it ends the
// client (RollbackOnSignal): until the launch is acknowledged, or, given `held_open` (a caller
// that waits for the main), until that caller closes it. Not for local services started here,
// which end with the client.
core::Json coordinator_run_report(RunPlan plan, const state::CommandContext& project_state,
                                  RunEndpointSource override_source = RunEndpointSource::Named,
                                  RollbackOnSignal* held_open = nullptr);

}  // namespace brindlemoor::cli::commands::run
