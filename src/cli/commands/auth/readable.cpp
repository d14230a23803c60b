/*
 * Turns the JSON reports of the sign-in commands into extra readable lines, each function
 * appending to the caller's Lines after the fixed lines. Every member is read defensively: a
 * member that is missing or of the wrong type adds no line instead of failing. Where a message is
 * absent, the frontend helper first_text supplies a stock wording, so a revocation or scope
 * mismatch still gets a line.
 */
#include "cli/commands/auth/readable.hpp"

#include <string>

#include "core/text.hpp"

namespace brindlemoor::cli::commands::auth {

using frontend::Lines;

namespace {

// Why the account check failed or was not made; the account lines say only "unknown".
void push_account_check_failure(Lines& lines, const core::Json& report) {
    // Only a coordinator_account_status object that carries a machine_error object yields a line;
    // the shapes built without machine_error (accepted, unchecked, mismatch) add nothing here.
    const core::Json* account = core::member(report, "coordinator_account_status");
    if (!account || !account->is_object()) return;
    const core::Json* summary = core::member(*account, "machine_error");
    if (!summary || !summary->is_object()) return;
    // The account's own "error" wins over the summary's message; with neither, no line is added.
    const auto* message = core::text_member(*account, "error");
    if (!message) message = core::text_member(*summary, "message");
    if (!message) return;
    // An absent or false "checked" reads as "account not checked", the case where the scoped
    // request could not be formed.
    const bool checked = core::flag_member(*account, "checked").value_or(false);
    lines.push_back((checked ? "account check failed: " : "account not checked: ") + *message);
}

}  // namespace

// A sign-in refused under --non-interactive: its message.
void login_readable(Lines& lines, const core::Json& report) { frontend::push_refusal_message(lines, report); }

// Whether the session was revoked at its coordinator and the session file removed.
void logout_readable(Lines& lines, const core::Json& report) {
    // Without the revocation object (the confirmation-only report, no --yes) only the confirmation
    // target below is pushed.
    if (const core::Json* revocation = core::member(report, "server_session_revocation");
        revocation && revocation->is_object()) {
        const auto* coordinator = core::text_member(*revocation, "coordinator");
        // Three cases in order: revoked, attempted but refused or failed, and never attempted.
        if (core::flag_member(*revocation, "revoked").value_or(false)) {
            lines.push_back("session revoked" + (coordinator ? " at " + *coordinator : std::string()));
        } else if (core::flag_member(*revocation, "attempted").value_or(false)) {
            // machine_error/message is preferred over "error", then the fixed wording.
            lines.push_back("session not revoked: " +
                            frontend::first_text({frontend::text_at(*revocation, "/machine_error/message"),
                                                  core::text_member(*revocation, "error")},
                                                 "coordinator did not revoke the session"));
        } else {
            lines.push_back("session not revoked: " +
                            frontend::first_text({core::text_member(*revocation, "reason")}, "no session to revoke"));
        }
        const auto* file = core::text_member(report, "session_file");
        // The file line needs both the flag and the path; a false flag reads as there being no
        // file to remove.
        if (auto removed = core::flag_member(report, "removed_cli_session_file"); removed && file)
            lines.push_back((*removed ? "session file removed: " : "no session file to remove: ") + *file);
    }
    frontend::push_confirmation_target(lines, report);
}

// Why the account check failed, and whether the stored session fits the project. The session
// read adds no line: the fixed "session: " line shows every member of it.
void auth_status_readable(Lines& lines, const core::Json& report) {
    push_account_check_failure(lines, report);
    // A false session_matches_current_project with a null mismatch means no stored session, which
    // the third branch reports as "none".
    if (core::flag_member(report, "session_matches_current_project").value_or(false)) {
        lines.push_back("stored session fits the project");
    } else if (const core::Json* fields = core::list_member(report, "session_scope_mismatch")) {
        const auto* reason = frontend::text_at(report, "/coordinator_account_status/reason");
        // Example: no reason and fields ["tenant", "project"] give "stored session does not fit
        // the project: stored CLI session does not match the current project (tenant, project)".
        const auto differing = core::text_elements(fields);
        lines.push_back("stored session does not fit the project: " +
                        frontend::first_text({reason}, "stored CLI session does not match the current project") +
                        (differing.empty() ? std::string() : " (" + core::join(differing, ", ") + ")"));
    } else if (core::has_member(report, "session_matches_current_project")) {
        lines.push_back("stored session: none");
    }
}

// The signed-in user and the stored session file, each under its own label.
void connect_self_hosted_readable(Lines& lines, const core::Json& report) {
    frontend::push_nested_string_field(lines, report, "user", "user");
    frontend::push_nested_string_field(lines, report, "session_file", "session stored");
}

}  // namespace brindlemoor::cli::commands::auth
