#pragma once
// Signing in and out: `login` (the plan of `--plan`, the non-interactive report and the
// interactive browser sign-in), `logout` and `auth status|connect-self-hosted|logout`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/auth/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/commands/auth/login.hpp"
#include "cli/frontend/output.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::auth {

// With --non-interactive: the report of a sign-in that cannot open a browser (exit 20).
frontend::CommandReport non_interactive_browser_login_report(const LoginArgs& completed);
// The interactive browser sign-in through the coordinator's login path. A scoped session is
// stored as session.json and links `working_directory` to its scope in project.json.
LoginCompletionReport execute_interactive_browser_login(const LoginArgs& completed,
                                                        const state::CommandContext& context);
// The short confirmation of a successful interactive sign-in on standard output.
void print_browser_login_success(const LoginCompletionReport& report);

// `command` ("logout" or "auth logout") becomes the report's command member. Without --yes
// only the confirmation report; with it the stored session is revoked as far as possible and
// its file unlinked whatever the coordinator said.
frontend::CommandReport logout_report(const AuthLogoutArgs& args, const state::CommandContext& context,
                                      std::string_view command);
// The server_session_revocation object; never fails.
core::Json revoke_stored_cli_session_if_possible(const std::optional<state::StoredCliSession>& session);

// What the coordinator says about the account behind the scope, as one of five shapes of the
// coordinator account status; never fails.
core::Json coordinator_auth_status_summary(std::string_view coordinator, std::string_view tenant,
                                           std::string_view project, std::string_view user,
                                           const std::optional<state::StoredCliSession>& session);
frontend::CommandReport auth_status_report(const state::CliScopeArgs& scope,
                                           const state::CommandContext& context);

// One line of standard input (echo off on a terminal), without its line ending; a read
// failure, text that is not UTF-8 or a blank secret fails.
std::string read_session_secret_from_stdin();
std::string read_session_secret_from(int fd);
frontend::CommandReport connect_self_hosted_report(const ConnectSelfHostedArgs& args,
                                                   const state::CommandContext& context,
                                                   const std::string& session_secret);

// Run the chosen command and print its report.
int dispatch_login(const LoginArgs& args, const state::CommandContext& context);
int dispatch_logout(const AuthLogoutArgs& args, const state::CommandContext& context);
int dispatch_auth(const AuthCommands& command, const state::CommandContext& context);

// The group's rows of the command table: `login`, `logout` and `auth`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::auth
