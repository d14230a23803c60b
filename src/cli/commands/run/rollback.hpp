#pragma once
// Starting a run's virtual process without leaving an orphan behind: the start request judged
// by its outcome, and the abort of a start whose outcome is in doubt (or whose launch failed),
// always over a fresh connection.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/coordinator/client.hpp"
#include "cli/commands/run/plan.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

// What the start, the launch and a rollback share; borrowed from the coordinator run.
struct LaunchContext {
    const state::CliSession& session;
    std::string acting_user;
    std::optional<std::string> session_secret;
    std::string tenant;
    std::string project;
    std::string process;
    std::string launch_attempt;
};

// Sends the wrapped start request. A reply that is lost is rolled back and fails with the
// transport error (joined with the rollback's failure unless the coordinator says there was no
// active process); an acknowledgement for another launch attempt is rolled back and fails; any
// other reply, an error reply included, is returned.
core::Json request_process_start_with_rollback(coordinator::JsonLineSession& session, core::Json request,
                                               std::string_view endpoint, const LaunchContext& context);

// Asks the coordinator, over a new connection, to abort the process this launch attempt may
// have started. Returns null when the abort was acknowledged, else the rollback's failure.
// `failure` describes why the rollback was needed; it appears in the message only.
std::exception_ptr rollback_failed_process_launch_reconnecting(std::string_view endpoint,
                                                               const LaunchContext& context,
                                                               const core::Json& failure);

}  // namespace brindlemoor::cli::commands::run
