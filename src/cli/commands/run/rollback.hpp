#pragma once
// Starting a run's virtual process without leaving an orphan behind: the start request judged
// by its outcome, the abort of a start whose outcome is in doubt (or whose launch failed),
// always over a fresh connection, and the same abort when a signal interrupts the run.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/coordinator/client.hpp"
#include "cli/commands/run/plan.hpp"
#include "core/json.hpp"
#include "core/signals.hpp"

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
std::exception_ptr rollback_failed_process_launch_reconnecting(std::string_view endpoint, const LaunchContext& context,
                                                               const core::Json& failure);

// The stretch of a run in which its virtual process stands on a coordinator that outlives the
// command: from the start request until the main has ended or, when the command does not wait
// for the main, until the launch is acknowledged. A termination signal meanwhile is held back
// (core::TerminationDeferred); the step it cut short fails, and the window, left by that
// failure, rolls the process back as a failed launch is, within about two seconds, and then
// lets the signal end the client. A second signal cuts the rollback short.
class RollbackOnSignal {
public:
    RollbackOnSignal() = default;
    // Left by a failure while a signal is held back: the rollback, then the signal. Otherwise
    // as close().
    ~RollbackOnSignal();
    RollbackOnSignal(const RollbackOnSignal&) = delete;
    RollbackOnSignal& operator=(const RollbackOnSignal&) = delete;

    // From here on a signal rolls back this launch attempt at `endpoint` (both copied).
    void open(std::string_view endpoint, const LaunchContext& context);
    // The main has ended (or needs no waiting for): a signal held back ends the client now,
    // with nothing rolled back.
    void close() noexcept;

private:
    std::string endpoint_;
    std::optional<state::CliSession> session_;
    std::optional<LaunchContext> context_;
    std::optional<core::TerminationDeferred> deferred_;
    int exceptions_at_open_ = 0;
};

}  // namespace brindlemoor::cli::commands::run
