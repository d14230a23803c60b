/*
 * Builds the `auth status` report. auth_status_report resolves the coordinator and scope from the
 * options, the project link and the stored session, then either reports a scope mismatch, asks the
 * coordinator, or marks the account unchecked. coordinator_auth_status_summary connects, forms a
 * scoped auth_status request and sends it, turning each failing step into a status object through
 * failed_account_check, so it returns rather than throws. Every status shape starts from
 * account_status_base, and accepted_account_status fills it from the coordinator's reply flags.
 */
#include "cli/commands/auth/status.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands/auth/shared.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/errors/classification.hpp"
#include "cli/state/auth_scope.hpp"
#include "cli/state/auth_state.hpp"
#include "control/control.hpp"

namespace brindlemoor::cli::commands::auth {

using core::Json;

namespace {

// "checked" starts true and the account is unknown; callers overwrite or add members.
Json account_status_base(Json reachable) {
    return Json{{"checked", true},
                {"reachable", std::move(reachable)},
                {"source", "public_coordinator_api"},
                {"account_status", "unknown"},
                {"suspension_known", false},
                {"account_state_known", false},
                {"sensitive_moderation_details_exposed", false},
                {"signup_failure_details_exposed", false}};
}

// reachable is a JSON value so it can be false or the string "not_checked"; requests is the
// connection's completed-request count.
Json failed_account_check(Json reachable, const std::exception_ptr& failure, std::vector<std::string> next_actions,
                          std::uint64_t requests) {
    Json status = account_status_base(std::move(reachable));
    // A local fault is reported as its whole error chain with the unknown category, instead of the
    // classified summary.
    if (control::local_fault_before_sending(failure)) {
        // A fault of this machine is named whole, and as no category: "failed to connect to
        // coordinator URL" alone reads as a coordinator that could not be reached.
        const std::string whole = core::error_chain_text(failure);
        status["machine_error"] = errors::cli_error_summary_for_category(errors::cli_category::unknown, whole);
        status["error"] = whole;
    } else {
        status["machine_error"] = errors::failure_summary(failure);
        status["error"] = core::outermost_message(failure);
    }
    status["next_actions"] = std::move(next_actions);
    status["coordinator_session_requests"] = requests;
    return status;
}

// Next actions after the connect or the send failed.
const std::vector<std::string> kCheckCoordinator{"brindlemoor doctor", "check coordinator status"};

Json accepted_account_status(const Json& reply, bool used_session, std::uint64_t requests) {
    Json status = account_status_base(true);
    // An absent or non-boolean flag counts as false.
    auto flag = [&](const char* key) { return core::flag_member(reply, key).value_or(false); };
    const bool suspended = flag("suspended"), disabled = flag("disabled"), deleted = flag("deleted"),
               manual_review = flag("manual_review");
    std::string account;
    if (const std::string* given = core::text_member(reply, "account_status")) {
        account = *given;
    } else {
        // Derived precedence: deleted, disabled, suspended, manual_review, else active; a reply
        // with both suspended and deleted true reads "deleted".
        account = deleted         ? "deleted"
                  : disabled      ? "disabled"
                  : suspended     ? "suspended"
                  : manual_review ? "manual_review"
                                  : "active";
    }
    const std::string* reason = core::text_member(reply, "sanitized_reason");
    const std::string* type = core::text_member(reply, "type");
    status["used_cli_session_credential"] = used_session;
    status["account_status"] = account;
    status["suspension_known"] = true;
    status["account_state_known"] = true;
    status["suspended"] = suspended;
    status["disabled"] = disabled;
    status["deleted"] = deleted;
    status["manual_review"] = manual_review;
    status["sanitized_reason"] = core::text_or_null(reason);
    // A reply without a type is recorded as "auth_status".
    status["coordinator_response_type"] = type ? *type : std::string("auth_status");
    status["next_actions"] = core::text_elements(core::list_member(reply, "next_actions"));
    status["coordinator_session_requests"] = requests;
    return status;
}

}  // namespace

Json coordinator_auth_status_summary(std::string_view coordinator, std::string_view tenant, std::string_view project,
                                     std::string_view user, const std::optional<state::StoredCliSession>& session) {
    // Held in an optional so it can be built inside the try and used after it.
    std::optional<cli::coordinator::JsonLineSession> connection;
    try {
        connection.emplace(cli::coordinator::JsonLineSession::connect(coordinator));
    } catch (const std::exception&) {
        // Nothing was sent, so zero requests; the coordinator counts as unreachable.
        return failed_account_check(false, std::current_exception(), kCheckCoordinator, 0);
    }
    Json request;
    try {
        request = cli::coordinator::scoped_request(coordinator, session, Json{{"type", "auth_status"}},
                                                   cli::coordinator::TrustedScope{tenant, project, user});
    } catch (const std::exception&) {
        // The connection exists but the request could not be formed from scope and session, so
        // nothing was asked: checked becomes false, reachable "not_checked", and signing in is the
        // next action.
        Json status = failed_account_check("not_checked", std::current_exception(), kLoginLine, 0);
        status["checked"] = false;
        status["authenticated_for_current_project"] = false;
        return status;
    }
    Json reply;
    try {
        // An error reply comes back as a value and is handled below; only a thrown failure reaches
        // the catch.
        reply = connection->request_allow_error(std::move(request));
    } catch (const std::exception&) {
        return failed_account_check(false, std::current_exception(), kCheckCoordinator,
                                    connection->completed_requests());
    }
    // Read after the exchange so it counts the request just made.
    const std::uint64_t requests = connection->completed_requests();
    const std::string* type = core::text_member(reply, "type");
    // A refusal means the coordinator was reached, but the account stays unknown; the reply's
    // message, or a stock text, becomes the summary.
    if (type && *type == "error") {
        const std::string* message = core::text_member(reply, "message");
        Json status = account_status_base(true);
        status["machine_error"] = errors::cli_error_summary(message ? *message : "coordinator rejected auth status");
        status["coordinator_response_type"] = "error";
        status["next_actions"] = std::vector<std::string>{"brindlemoor doctor", "brindlemoor login --browser"};
        status["coordinator_session_requests"] = requests;
        return status;
    }
    // True only when stored_session_for_coordinator finds the stored session applying to this
    // coordinator.
    const bool used_session = cli::state::stored_session_for_coordinator(coordinator, session) != nullptr;
    return accepted_account_status(reply, used_session, requests);
}

frontend::CommandReport auth_status_report(const state::CliScopeArgs& scope, const state::CommandContext& context) {
    const std::optional<state::ProjectConfig> link = context.project_link();
    const std::optional<state::StoredCliSession> session = context.stored_session();

    // Coordinator precedence: the option, the link's coordinator, the session's coordinator.
    // Example: no option and a link without a coordinator, with a session at X, selects X; with
    // none of these, active falls back to the hosted endpoint while selected stays empty.
    std::optional<std::string> selected = scope.coordinator;
    if (!selected && link && link->coordinator) selected = link->coordinator;
    if (!selected && session) selected = session->coordinator;
    const std::string active = selected.value_or(std::string(state::kHostedCoordinatorEndpoint));

    // A link, when there is one, is the whole fallback: the stored session's values never mix in.
    auto resolved = [&](const std::string& option, std::string state::ProjectConfig::*linked,
                        std::string state::StoredCliSession::*stored, std::string_view default_value) {
        // With a link the session's values are ignored even where the link's are empty;
        // effective_scope_value then weighs the option against this fallback and the default.
        std::optional<std::string> fallback;
        if (link) {
            fallback = (*link).*linked;
        } else if (session) {
            fallback = (*session).*stored;
        }
        return state::effective_scope_value(option, fallback, default_value);
    };
    const std::string tenant =
        resolved(scope.tenant, &state::ProjectConfig::tenant, &state::StoredCliSession::tenant, state::kDefaultTenant);
    const std::string project = resolved(scope.project, &state::ProjectConfig::project,
                                         &state::StoredCliSession::project, state::kDefaultProject);
    const std::string user =
        resolved(scope.user, &state::ProjectConfig::user, &state::StoredCliSession::user, state::kDefaultUser);

    // The stored session is compared against the active coordinator and the resolved scope.
    const auto mismatch = state::session_scope_mismatch(session, active, tenant, project, user);
    Json account;
    // A mismatch is reported without contacting the coordinator; the coordinator is asked only
    // when one was selected from the option, link or session, never for the hosted fallback alone.
    if (mismatch) {
        account = state::session_scope_mismatch_status(*mismatch);
    } else if (selected) {
        account = coordinator_auth_status_summary(*selected, tenant, project, user, session);
    } else {
        account = Json{{"checked", false},
                       {"reason", "no project or session coordinator configured"},
                       {"account_status", "unknown"},
                       {"suspension_known", false},
                       {"account_state_known", false},
                       {"sensitive_moderation_details_exposed", false},
                       {"signup_failure_details_exposed", false}};
    }

    return Json{{"command", "auth status"},
                {"active_coordinator", active},
                {"tenant", tenant},
                {"project", project},
                {"principal", user},
                {"session", state::auth_state_value(context)},
                {"session_matches_current_project", session.has_value() && !mismatch},
                {"session_scope_mismatch", core::value_or_null(mismatch)},
                {"coordinator_account_status", std::move(account)},
                {"project_config", link ? state::project_config_json(*link) : Json(nullptr)}};
}

}  // namespace brindlemoor::cli::commands::auth
