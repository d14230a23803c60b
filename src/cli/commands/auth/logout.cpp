#include "cli/commands/auth/logout.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "cli/commands/auth/shared.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/errors/classification.hpp"
#include "cli/frontend/confirm.hpp"
#include "cli/host/environment.hpp"
#include "control/control.hpp"
#include "core/error.hpp"

namespace brindlemoor::cli::commands::auth {

namespace fs = std::filesystem;
using core::Json;

namespace {

using Reach = control::ControlTransportError::Reach;

// The revocation ends within the connect time-out and one read/write time-out each for the
// request and its reply, on every transport form: logout holds the state lock meanwhile.
constexpr auto kRevocationBound = control::kDefaultConnectTimeout + 2 * control::kDefaultReadWriteTimeout;

// A fault of this machine before anything was sent (no descriptor for a socket, an HTTP library
// that cannot be loaded) revoked nothing and tells nothing of the coordinator: it ends the
// command with its whole chain, settled as no category (exit 1) whatever the context around it
// says, and the session stays for a logout that can ask.
void fail_on_local_fault(const std::exception_ptr& failure) {
    if (!control::local_fault_before_sending(failure)) return;
    try {
        std::rethrow_exception(failure);
    } catch (const core::Error& outermost) {
        throw errors::CategorizedError(outermost.message_text(), std::string(errors::cli_category::unknown),
                                       outermost.cause());
    }
}

// `reachable` says what was tried: true once a connection to the coordinator was made.
Json revocation_failure(const std::string& coordinator, const std::exception_ptr& failure,
                        std::optional<std::uint64_t> requests) {
    fail_on_local_fault(failure);
    const std::optional<control::ControlTransportError> transport = control::transport_error_in(failure);
    Json outcome{{"attempted", true},
                 {"revoked", false},
                 {"reachable", transport && transport->reach() == Reach::Connected},
                 {"coordinator", coordinator},
                 {"error", core::outermost_message(failure)},
                 {"machine_error", errors::failure_summary(failure)},
                 {"next_actions", kLoginLine}};
    if (requests) outcome["coordinator_session_requests"] = *requests;
    return outcome;
}

}  // namespace

Json revoke_stored_cli_session_if_possible(const std::optional<state::StoredCliSession>& session) {
    if (!session) return Json{{"attempted", false}, {"revoked", false}, {"reason", "no_parseable_cli_session"}};
    const std::string& coordinator = session->coordinator;
    if (!session->session_secret) {
        return Json{{"attempted", false},
                    {"revoked", false},
                    {"reason", "no_cli_session_secret"},
                    {"coordinator", coordinator}};
    }
    const control::Deadline deadline = std::chrono::steady_clock::now() + kRevocationBound;
    std::optional<cli::coordinator::JsonLineSession> connection;
    try {
        connection.emplace(cli::coordinator::JsonLineSession::connect_bounded(coordinator, deadline));
    } catch (const std::exception&) {
        return revocation_failure(coordinator, std::current_exception(), std::nullopt);
    }
    Json reply;
    try {
        reply = connection->request_allow_error(Json{{"type", "authenticated"},
                                                     {"session_secret", *session->session_secret},
                                                     {"request", Json{{"type", "revoke_cli_session"}}}});
    } catch (const std::exception&) {
        return revocation_failure(coordinator, std::current_exception(), connection->completed_requests());
    }
    const std::uint64_t requests = connection->completed_requests();
    const std::string* type = core::text_member(reply, "type");
    if (type && *type == "cli_session_revoked") {
        return Json{{"attempted", true},
                    {"revoked", true},
                    {"reachable", true},
                    {"coordinator", coordinator},
                    {"coordinator_response_type", "cli_session_revoked"},
                    {"coordinator_session_requests", requests}};
    }
    const std::string* message = core::text_member(reply, "message");
    return Json{
        {"attempted", true},
        {"revoked", false},
        {"reachable", true},
        {"coordinator", coordinator},
        {"coordinator_response_type", type ? *type : std::string("unknown")},
        {"machine_error", errors::cli_error_summary(message ? *message : "coordinator did not revoke CLI session")},
        {"coordinator_session_requests", requests},
        {"next_actions", kLoginLine}};
}

frontend::CommandReport logout_report(const AuthLogoutArgs& args, const state::CommandContext& context,
                                      std::string_view command) {
    const fs::path path = state::cli_session_path(context.directory());
    if (!args.yes) {
        const Json target{{"session_file", core::path_json_text(path)}, {"node_credentials_untouched", true}};
        return frontend::confirmation_required_report(command, "delete_cli_session", target,
                                                      "brindlemoor " + std::string(command) + " --yes");
    }
    // The lock file is opened and checked before anything is sent: a session revoked and then
    // kept for want of the lock would be a stored secret that no longer works.
    state::SessionFileRemoval removal(context.directory());
    // A session file that cannot be read is still a file to remove; it just cannot be revoked.
    // Found under the lock, held until the file is gone: a logout that must wait for another
    // command waits before it revokes, and from here on an interrupted one removes the file.
    const state::SessionFileFound found = removal.find();
    Json revocation = revoke_stored_cli_session_if_possible(state::parse_cli_session(found));
    bool removed = false;
    try {
        removed = std::move(removal).remove(found);
    } catch (core::Error& failure) {
        // The error alone would not tell that the secret left in the file is now useless.
        const std::string* coordinator = core::text_member(revocation, "coordinator");
        if (core::flag_member(revocation, "revoked").value_or(false) && coordinator)
            failure.add_line("session revoked at " + *coordinator + "; remove " + host::path_display_text(path) +
                             " by hand");
        throw;
    }
    return Json{{"command", std::string(command)},     {"requires_confirmation", false},
                {"removed_cli_session_file", removed}, {"server_session_revocation", std::move(revocation)},
                {"node_credentials_untouched", true},  {"session_file", core::path_json_text(path)}};
}

}  // namespace brindlemoor::cli::commands::auth
