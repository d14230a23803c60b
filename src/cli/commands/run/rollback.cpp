/*
 * Starts a run's virtual process so that a lost or misattributed start is undone rather than left
 * running. `request_process_start_with_rollback` sends the start request. When the reply is lost,
 * or acknowledges another launch attempt, it calls `rollback_reconnecting`, which opens a new
 * connection and sends an authenticated abort_process for the context's tenant, project, process
 * and launch attempt. `RollbackOnSignal` holds a termination signal back between `open` and
 * `close`. If it is destroyed by an exception while a signal is held, it runs the same rollback
 * with short timeouts and then ends the client by that signal. Rollback failures are returned as
 * exception_ptr so that each caller decides how to combine them with its own error.
 */
#include "cli/commands/run/rollback.hpp"

#include <chrono>
#include <exception>

#include "cli/commands/run/workflow.hpp"
#include "cli/coordinator/error_replies.hpp"
#include "control/control.hpp"
#include "core/error.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

// A rollback that a signal asked for is bounded: the user wants the client gone.
constexpr std::chrono::milliseconds kSignalledConnectTimeout{500};
// These limits apply only to the signalled rollback: 500 ms to connect and 750 ms per read or
// write.
constexpr std::chrono::milliseconds kSignalledReadWriteTimeout{750};

const std::string* reply_type(const core::Json& reply) { return core::text_member(reply, "type"); }

// The abort carries the launch attempt alongside tenant, project and process.
core::Json abort_request(const LaunchContext& context) {
    return core::Json{{"launch_attempt", context.launch_attempt},
                      {"process", context.process},
                      {"project", context.project},
                      {"tenant", context.tenant},
                      {"type", "abort_process"}};
}

// `bounded` selects the short signal timeouts. The function returns null only for a
// "process_aborted" reply; any other reply, and any connect or transport failure, comes back as
// the returned exception.
std::exception_ptr rollback_reconnecting(std::string_view endpoint, const LaunchContext& context,
                                         const core::Json& failure, bool bounded) {
    try {
        // Never the run's own connection: after a lost reply its state is unknown.
        coordinator::JsonLineSession session =
            core::with_context("open a fresh coordinator connection for failed-launch cleanup", [&] {
                return bounded ? coordinator::JsonLineSession::connect_with_timeouts(endpoint, kSignalledConnectTimeout,
                                                                                     kSignalledReadWriteTimeout)
                               : coordinator::JsonLineSession::connect(endpoint);
            });
        // The abort is authenticated with the same session, acting user and secret as the start it
        // undoes.
        core::Json request = authenticated_human_or_local_trusted_workflow(abort_request(context), context.session,
                                                                           context.acting_user, context.session_secret);
        const core::Json reply = session.request_allow_error(std::move(request));
        const std::string* type = reply_type(reply);
        if (type && *type == "process_aborted") return nullptr;
        // The failure record repeats messages that quote other programs, as the reply is the
        // coordinator's: neither decides a category.
        coordinator::fail_quoting_reply("coordinator main launch failed (" +
                                            core::quoted_part(core::to_compact_json(failure)) +
                                            ") and rollback was not acknowledged (" + coordinator::quoted_reply(reply) +
                                            "); inspect virtual process " + context.process + " before retrying",
                                        reply);
    } catch (...) {
        // Catching everything turns failures from the connect, the request and
        // `fail_quoting_reply` into a return value instead of a throw.
        return std::current_exception();
    }
}

}  // namespace

// This path has no signal pending, so it uses the session's ordinary connect without the short
// timeouts.
std::exception_ptr rollback_failed_process_launch_reconnecting(std::string_view endpoint, const LaunchContext& context,
                                                               const core::Json& failure) {
    return rollback_reconnecting(endpoint, context, failure, false);
}

// A signal is taken only when a deferral is open and this destructor runs during unwinding that
// began after `open`. For example, opened with 0 uncaught exceptions and destroyed with 1 in
// flight, it takes the signal; destroyed normally, it only closes.
RollbackOnSignal::~RollbackOnSignal() {
    const int signal_number =
        deferred_ && std::uncaught_exceptions() > exceptions_at_open_ ? core::take_termination() : 0;
    if (signal_number == 0) {
        close();
        return;
    }
    // The rollback's result, and any exception from it, is discarded because the client ends by
    // the signal right after.
    try {
        // Whatever its outcome, the signal ends the client; the answer has no reader.
        (void)rollback_reconnecting(endpoint_, *context_, core::Json{{"error", core::TerminationPending().what()}},
                                    true);
    } catch (...) {
    }
    core::end_by_termination_signal(signal_number);
}

// The session is copied into `session_` and `context_` is rebuilt to refer to that copy, because
// `LaunchContext` holds its session by reference. With the copy, the context no longer depends on
// the caller's session staying alive.
void RollbackOnSignal::open(std::string_view endpoint, const LaunchContext& context) {
    endpoint_ = std::string(endpoint);
    session_.emplace(context.session);
    context_.emplace(LaunchContext{*session_, context.acting_user, context.session_secret, context.tenant,
                                   context.project, context.process, context.launch_attempt});
    // The exception count is recorded before the deferral begins, so the destructor compares
    // against the state at this point.
    exceptions_at_open_ = std::uncaught_exceptions();
    deferred_.emplace();
}

// Resetting the optional ends the deferral without any rollback.
void RollbackOnSignal::close() noexcept { deferred_.reset(); }

core::Json request_process_start_with_rollback(coordinator::JsonLineSession& session, core::Json request,
                                               std::string_view endpoint, const LaunchContext& context) {
    core::Json reply;
    // Only a transport failure is handled here; an error reply is an ordinary reply and goes to
    // the checks below.
    try {
        reply = session.request_allow_error(std::move(request));
    } catch (const control::ControlTransportError& lost) {
        // The coordinator may or may not have started the process.
        const core::Json failure{{"error", lost.what()}, {"phase", "start_process"}};
        const std::exception_ptr rollback = rollback_failed_process_launch_reconnecting(endpoint, context, failure);
        // When the abort is acknowledged, the original transport error is rethrown unchanged.
        if (!rollback) throw;
        const std::string rollback_message = core::outermost_message(rollback);
        // The coordinator saying there is nothing to abort settles the doubt.
        if (rollback_message.find("process abort requires an active virtual process") != std::string::npos) throw;
        throw core::Error(lost.message_text() +
                          "; ambiguous process-start cleanup also failed: " + core::outermost_message_text(rollback));
    }

    // Any reply other than a start acknowledgement, including error replies, is left for the
    // caller to judge.
    const std::string* type = reply_type(reply);
    if (!type || *type != "process_started") return reply;
    const std::string* attempt = core::text_member(reply, "launch_attempt");
    // A missing launch_attempt counts as a mismatch, just as a different one does.
    if (attempt && *attempt == context.launch_attempt) return reply;

    const std::string ownership =
        "coordinator returned a process-start acknowledgement owned by a different launch attempt";
    const core::Json failure{{"error", ownership}, {"phase", "start_process_ownership"}};
    // A failed rollback replaces the ownership error; a successful one still fails the start with
    // that error.
    if (const std::exception_ptr rollback = rollback_failed_process_launch_reconnecting(endpoint, context, failure)) {
        std::rethrow_exception(rollback);
    }
    throw core::Error(ownership);
}

}  // namespace brindlemoor::cli::commands::run
