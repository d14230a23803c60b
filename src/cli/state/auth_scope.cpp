/*
 * Compares a stored CLI session with the scope a command is using, and builds the JSON a caller
 * reports. It produces an auth status object when the two differ, and an authentication error
 * summary when non-interactive mode refused to sign in. The field list from session_scope_mismatch
 * is what session_scope_mismatch_status carries as mismatched_fields.
 */
#include "cli/state/auth_scope.hpp"

#include "cli/state/scope.hpp"
#include "cli/errors/classification.hpp"

namespace brindlemoor::cli::state {

std::optional<std::vector<std::string>> session_scope_mismatch(const std::optional<StoredCliSession>& session,
                                                               std::string_view coordinator, std::string_view tenant,
                                                               std::string_view project, std::string_view user) {
    if (!session) return std::nullopt;
    std::vector<std::string> fields;
    if (cli::state::endpoint_identity_or_none(session->coordinator) !=
        cli::state::endpoint_identity_or_none(coordinator)) {
        fields.emplace_back("coordinator");
    }
    if (session->tenant != tenant) fields.emplace_back("tenant");
    if (session->project != project) fields.emplace_back("project");
    if (session->user != user) fields.emplace_back("user");
    // An empty list becomes none, so callers only ever see a non-empty list; for example, a
    // differing tenant and user give {"tenant", "user"}.
    if (fields.empty()) return std::nullopt;
    return fields;
}

core::Json session_scope_mismatch_status(const std::vector<std::string>& fields) {
    // Every account flag is false or unknown because nothing was checked with the coordinator; the
    // only way forward offered is a browser login.
    return core::Json{
        {"checked", false},
        {"reason", "stored CLI session does not match the current project"},
        {"mismatched_fields", fields},
        {"authenticated_for_current_project", false},
        {"account_status", "unknown"},
        {"suspension_known", false},
        {"account_state_known", false},
        {"sensitive_moderation_details_exposed", false},
        {"signup_failure_details_exposed", false},
        {"next_actions", core::Json::array({"brindlemoor login --browser"})},
    };
}

core::Json non_interactive_auth_machine_error(std::string_view message, const std::vector<std::string>& next_actions) {
    core::Json summary = errors::cli_error_summary_for_category(errors::cli_category::authentication, message);
    // These are set after the category summary is built, so they overwrite any next_actions or
    // browser_opened it already held.
    summary["next_actions"] = next_actions;
    summary["browser_opened"] = false;
    return summary;
}

}  // namespace brindlemoor::cli::state
