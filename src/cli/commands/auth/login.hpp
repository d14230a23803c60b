#pragma once
// `login`: the browser sign-in brokered by the coordinator. The login options completed from
// the project link, the records `login` prints (the plan and the completion report with its
// trust-boundary evidence), the checks on what the coordinator hands out, the browser opener,
// the non-interactive refusal and the interactive sign-in itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/auth/options.hpp"
#include "cli/frontend/output.hpp"
#include "cli/state/config.hpp"
#include "cli/state/context.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::auth {

struct HostedBrowserLoginPlan {
    std::optional<std::string> authorization_url;
    bool server_owns_state = true;
    bool server_owns_nonce = true;
    bool pkce_required = true;
    bool hosted_callback = true;
    bool cli_receives_provider_authorization_code = false;
    bool cli_submits_identity_claims = false;
};

// The human sign-in flow; the browser flow is its only form.
struct HumanLoginFlow {
    HostedBrowserLoginPlan browser;
};

struct LoginPlan {
    std::string coordinator;
    HumanLoginFlow human_flow;
};

// Where the sign-in's trust boundary lay: what the client received, stored and exposed.
struct LoginCompletionBoundaryEvidence {
    bool cli_contacted_coordinator = true;
    std::string coordinator_address;
    bool scoped_cli_session_received = false;
    bool local_cli_session_file_written = false;
    bool provider_tokens_persisted_locally = false;
    bool provider_tokens_exposed_to_cli = false;
    bool provider_tokens_sent_to_nodes = true;
    std::uint64_t coordinator_session_requests = 0;
};

struct LoginCompletionReport {
    LoginPlan plan;
    LoginCompletionBoundaryEvidence boundary;
    core::Json coordinator_response;  // the final reply, secrets redacted
};

// The login options completed from the directory's project link: the project when the option
// is still "project", the coordinator when the option is still exactly the hosted default and
// the link names one. Fails with the link's read or parse error.
LoginArgs login_args_for_project(LoginArgs options, const state::CommandContext& context);

// The plan for the completed login options: their coordinator, no authorization URL yet.
LoginPlan login_plan(const LoginArgs& completed);

// {"coordinator": ..., "human_flow": {"Browser": {...}}}
core::Json to_report_json(const LoginPlan& plan);
core::Json to_json(const HumanLoginFlow& flow);
core::Json to_json(const LoginCompletionBoundaryEvidence& boundary);
// {"boundary": ..., "coordinator_response": ..., "plan": ...}
core::Json to_report_json(const LoginCompletionReport& report);

// True when an object anywhere in the value has a member named id_token, oauth_token,
// access_token, refresh_token or provider_token (exact key, whatever its value).
bool contains_provider_token_field(const core::Json& value);

// BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS read as plain decimal (an optional "+"); 300
// seconds when unset, malformed, out of range or 0.
std::uint64_t browser_login_timeout_seconds(const std::optional<std::string>& setting);

// Refuses an authorization URL the client must not open: one that is not https (plain http
// only when coordinator and URL are both loopback http), one holding a space or a control
// character, which could split the opener's argument or rewrite the terminal, or one holding a
// bidirectional or invisible format character, which could make it read as another URL.
void check_authorization_url(std::string_view coordinator, std::string_view url);

// Starts BRINDLEMOOR_BROWSER_OPEN_COMMAND (else xdg-open) with the URL as its one argument,
// standard streams on the null device, and leaves it running on its own. Fails with
// "failed to start browser opener for URL" and the cause.
void start_browser_opener(const std::string& url);

// What a scoped session reply is stored as: the session file and the project link.
struct ScopedSessionRecords {
    state::StoredCliSession session;
    state::ProjectConfig link;
};
// Reads the `session` object of the final reply; fails with "hosted login session omitted
// tenant|project|user|CLI session secret".
ScopedSessionRecords scoped_session_records(const std::string& coordinator, const core::Json& final_reply);

// Whether the final reply carries a session scoped to a CLI device.
bool is_scoped_cli_session(const core::Json& final_reply);

// "Signed in to ..." and, for a scoped session, "Received a scoped CLI session ..." on
// standard output.
std::string browser_login_success_text(const LoginCompletionReport& report);

// With --non-interactive: the report of a sign-in that cannot open a browser (exit 20).
frontend::CommandReport non_interactive_browser_login_report(const LoginArgs& completed);
// The interactive browser sign-in through the coordinator's login path. A scoped session is
// stored as session.json and links `working_directory` to its scope in project.json. The
// time-out (BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS) runs from the start and bounds every
// request too: a coordinator that does not answer fails it as one that stays pending does.
LoginCompletionReport execute_interactive_browser_login(const LoginArgs& completed,
                                                        const state::CommandContext& context);
// The short confirmation of a successful interactive sign-in on standard output.
void print_browser_login_success(const LoginCompletionReport& report);

}  // namespace brindlemoor::cli::commands::auth
