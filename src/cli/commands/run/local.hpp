#pragma once
// A run on local services: an ephemeral coordinator (or one given by a bare address), the
// entrypoint launched on it, a local node enrolled once the main waits for placement, and the
// wait for the main's end. Every exchange of this phase is a plain trusted request, in the scope
// the start went out under (that of a matching stored session, else of the project link, else
// "tenant", "project" and "user").

#include <chrono>
#include <string>
#include <string_view>

#include "cli/state/context.hpp"
#include "cli/commands/run/local_services.hpp"
#include "cli/commands/run/plan.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

inline constexpr std::chrono::seconds kParkedWaitLimit{30};
inline constexpr std::chrono::milliseconds kParkedPollInterval{10};
inline constexpr std::chrono::milliseconds kCompletionPollInterval{20};
inline constexpr std::int64_t kLocalGrantTtlSeconds = 60;

// The grant text the local node enrolls with. Fails with "local coordinator refused node
// enrollment: REPLY" or "local coordinator omitted the node enrollment grant".
std::string create_local_node_enrollment_grant(std::string_view coordinator_address, const LocalScope& scope);

// Polls `list_processes` (a new connection each time, 10 ms apart) until the process's entry
// shows its main "waiting_for_node"; returns that reply. Fails after 30 s quoting the last reply.
core::Json wait_for_local_main_parked(std::string_view coordinator_address, const LocalScope& scope,
                                      std::string_view process);

// Polls `join_task` (a new connection each time, 20 ms apart) until the task ends. Returns the
// completing reply; a failed or cancelled task fails with both the join and the task events
// replies quoted (task output redacted) and the task's own error category; the task join
// time-out fails with its TaskJoinError.
core::Json wait_for_local_main_completion(std::string_view coordinator_address, const LocalScope& scope,
                                          std::string_view process, std::string_view task);

// The local run of a LocalOnly plan or of a LocalOverride plan with a bare address: the
// RunExecutionReport as JSON. Both children are stopped (node first) on every road.
core::Json local_run_report(const RunPlan& plan, const state::CommandContext& project_state);

}  // namespace brindlemoor::cli::commands::run
