/*
 * Builds the login plan and its JSON form, and routes `login`, `logout` and the `auth` subcommands
 * to their report builders, emitting each report as JSON or text. Every report builder other than
 * `login_plan` calls `not_built` with its command name, so the plan is the only report assembled
 * here. `dispatch_login` picks the plan, the non-interactive report or the interactive sign-in, in
 * that order of precedence.
 */
#include "cli/commands/auth.hpp"

#include <variant>

#include "cli/auth_scope.hpp"
#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

LoginPlan login_plan(const cli::LoginArgs& completed) {
    LoginPlan plan;
    // Only the coordinator is taken from the options. `human_flow` keeps its defaults, so
    // `authorization_url` stays unset.
    plan.coordinator = completed.coordinator;
    return plan;
}

core::Json to_json(const HumanLoginFlow& flow) {
    const auto& b = flow.browser;
    core::Json browser = core::Json::object();
    // An unset authorization URL is written as JSON null rather than being left out, so the key is
    // always present.
    browser["authorization_url"] = b.authorization_url ? core::Json(*b.authorization_url) : core::Json(nullptr);
    browser["server_owns_state"] = b.server_owns_state;
    browser["server_owns_nonce"] = b.server_owns_nonce;
    browser["pkce_required"] = b.pkce_required;
    browser["hosted_callback"] = b.hosted_callback;
    browser["cli_receives_provider_authorization_code"] = b.cli_receives_provider_authorization_code;
    browser["cli_submits_identity_claims"] = b.cli_submits_identity_claims;
    // The browser settings are wrapped under the single key "Browser", the one form of the human
    // flow.
    return core::Json{{"Browser", std::move(browser)}};
}

core::Json to_report_json(const LoginPlan& plan) {
    core::Json out = core::Json::object();
    out["coordinator"] = plan.coordinator;
    out["human_flow"] = to_json(plan.human_flow);
    return out;
}

cli::CommandReport non_interactive_browser_login_report(const cli::LoginArgs&) {
    cli::not_built("login --non-interactive");
}

cli::CommandReport execute_interactive_browser_login(const cli::LoginArgs&) { cli::not_built("login"); }

void print_browser_login_success(const cli::CommandReport&) { cli::not_built("login"); }

cli::CommandReport logout_report(const cli::AuthLogoutArgs&, const std::filesystem::path&, std::string_view command) {
    cli::not_built(std::string(command));
}

cli::CommandReport auth_status_report(const cli::CliScopeArgs&, const std::filesystem::path&) {
    cli::not_built("auth status");
}

std::string read_session_secret_from_stdin() { cli::not_built("auth connect-self-hosted"); }

cli::CommandReport connect_self_hosted_report(const cli::ConnectSelfHostedArgs&, const std::filesystem::path&,
                                              const std::string&) {
    cli::not_built("auth connect-self-hosted");
}

void dispatch_login(const cli::LoginArgs& args) {
    // The options are completed against the working directory before any branch reads them.
    const cli::LoginArgs completed = cli::login_args_for_project(args, cli::working_directory());
    // --plan wins over --non-interactive; --browser changes nothing.
    if (completed.plan) return cli::emit_report(login_plan(completed), completed.json);
    if (completed.non_interactive)
        return cli::emit_report(non_interactive_browser_login_report(completed), completed.json);
    // Reached only without --plan and --non-interactive. The report is printed whole only with
    // --json; otherwise just the success confirmation is printed.
    const cli::CommandReport report = execute_interactive_browser_login(completed);
    if (completed.json) return cli::emit_report(report, true);
    print_browser_login_success(report);
}

void dispatch_logout(const cli::AuthLogoutArgs& args) {
    cli::emit_report(logout_report(args, cli::working_directory(), "logout"), args.scope.json);
}

// Handles each alternative of the command variant. `auth logout` shares `logout_report` with the
// top-level `logout`, and only the command name passed in differs.
void dispatch_auth(const cli::AuthCommands& command) {
    std::visit(cli::overloaded{
                   [](const cli::AuthStatusArgs& a) {
                       cli::emit_report(auth_status_report(a.scope, cli::working_directory()), a.scope.json);
                   },
                   [](const cli::ConnectSelfHostedArgs& a) {
                       // The secret is read before anything else is consulted.
                       const std::string secret = read_session_secret_from_stdin();
                       cli::emit_report(connect_self_hosted_report(a, cli::working_directory(), secret), a.scope.json);
                   },
                   [](const cli::AuthLogoutArgs& a) {
                       cli::emit_report(logout_report(a, cli::working_directory(), "auth logout"), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
