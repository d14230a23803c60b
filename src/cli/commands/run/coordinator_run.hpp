#pragma once
// A run on one coordinator: build the bundle, check the module against its digest, pick the
// entrypoint, settle endpoint, scope and credential, start the virtual process (rolled back
// when its outcome is in doubt) and launch the entrypoint with the module inline.

#include <cstddef>
#include <string>

#include "cli/state/context.hpp"
#include "cli/commands/run/endpoint.hpp"
#include "cli/commands/run/plan.hpp"
#include "control/control.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

inline constexpr std::string_view kRunProcess = "vp-current";
// The module travels base64-encoded inside one control frame; this many raw bytes still fit.
inline constexpr std::size_t kInlineModuleLimitBytes = 712704;
static_assert((kInlineModuleLimitBytes + 2) / 3 * 4 < control::kMaxFrameBytes);

// "launch-<pid>-<nanoseconds since the epoch>-<counter>", the counter starting at 1 per process.
std::string new_launch_attempt_id();

// The coordinator run report (command "run"); a refused start is a report whose
// `run_start/machine_error` decides the exit status. `override_source` says where a
// LocalOverride endpoint came from (the user, or local services this command started), which
// decides whether BRINDLEMOOR_TOKEN may go there.
// The session and link are those of `project_state`, the project directory's context.
core::Json coordinator_run_report(RunPlan plan, const state::CommandContext& project_state,
                                  RunEndpointSource override_source = RunEndpointSource::Named);

}  // namespace brindlemoor::cli::commands::run
