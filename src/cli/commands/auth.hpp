#pragma once
// Signing in and out: `login` (the plan of `--plan`, the non-interactive report and the
// interactive browser sign-in), `logout` and `auth status|connect-self-hosted|logout`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands {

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

// The plan for the completed login options: their coordinator, no authorization URL yet.
LoginPlan login_plan(const cli::LoginArgs& completed);

// {"coordinator": ..., "human_flow": {"Browser": {...}}}
core::Json to_report_json(const LoginPlan& plan);
core::Json to_json(const HumanLoginFlow& flow);

// With --non-interactive: the report of a sign-in that cannot open a browser.
cli::CommandReport non_interactive_browser_login_report(const cli::LoginArgs& completed);
// The interactive browser sign-in; its report is printed with --json only.
cli::CommandReport execute_interactive_browser_login(const cli::LoginArgs& completed);
// The short confirmation of a successful interactive sign-in on standard output.
void print_browser_login_success(const cli::CommandReport& report);

// `command` ("logout" or "auth logout") becomes the report's command member.
cli::CommandReport logout_report(const cli::AuthLogoutArgs& args, const std::filesystem::path& working_directory,
                                 std::string_view command);
cli::CommandReport auth_status_report(const cli::CliScopeArgs& scope, const std::filesystem::path& working_directory);
// One line of standard input; a read failure or a blank secret fails.
std::string read_session_secret_from_stdin();
cli::CommandReport connect_self_hosted_report(const cli::ConnectSelfHostedArgs& args,
                                              const std::filesystem::path& working_directory,
                                              const std::string& session_secret);

// Run the chosen command and print its report.
void dispatch_login(const cli::LoginArgs& args);
void dispatch_logout(const cli::AuthLogoutArgs& args);
void dispatch_auth(const cli::AuthCommands& command);

}  // namespace brindlemoor::cli::commands
