/*
 * Runs `login` and assembles the auth group's rows of the command table. Each row lists its
 * options and binds a leaf action. The action turns the parsed values into an options record and
 * hands it, with the command context, to its handler, and most rows also name a readable printer.
 * The top-level `logout` and `auth logout` share one option list, parser and handler, differing
 * only in the command name written into the report.
 */
#include "cli/commands/auth/auth.hpp"

#include "cli/commands/auth/readable.hpp"
#include <filesystem>
#include <string>
#include <utility>

#include "cli/commands/auth/connect_self_hosted.hpp"
#include "cli/commands/auth/login.hpp"
#include "cli/commands/auth/logout.hpp"
#include "cli/commands/auth/status.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::auth {

namespace fs = std::filesystem;

int dispatch_login(const LoginArgs& args, const state::CommandContext& context) {
    // Captured before the options are completed, and used only by the interactive sign-in.
    const fs::path directory = context.directory();
    const LoginArgs completed = login_args_for_project(args, context);
    // --plan wins over --non-interactive; --browser changes nothing.
    if (completed.plan) return frontend::emit_report(login_plan(completed), completed.json, login_readable);
    if (completed.non_interactive)
        return frontend::emit_report(non_interactive_browser_login_report(completed), completed.json, login_readable);
    const LoginCompletionReport report = execute_interactive_browser_login(completed, directory);
    if (completed.json) return frontend::emit_report(report, true, login_readable);
    print_browser_login_success(report);
    // The text path prints only the confirmation and reports exit status 0.
    return 0;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

namespace {

// `--yes`, then the scope options.
std::vector<ArgumentDef> logout_options() {
    // The flag's field name "yes" is the name `logout_args` reads back with `v.flag`. The scope
    // options are appended after it, so the order is `--yes` first.
    std::vector<ArgumentDef> args{ArgumentDef{.field = "yes", .long_name = "yes"}};
    auto scope = frontend::scope_options();
    args.insert(args.end(), scope.begin(), scope.end());
    return args;
}

AuthLogoutArgs logout_args(const ParsedValues& v) { return AuthLogoutArgs{.yes = v.flag("yes"), .scope = v.scope()}; }

// `logout` and `auth logout` alike; `command` becomes the report's command member.
auto logout_as(const char* command) {
    // The command name is captured as a pointer. Both callers pass string literals, which outlive
    // the returned lambda.
    return [command](const AuthLogoutArgs& args, const state::CommandContext& context) {
        return logout_report(args, context, command);
    };
}

frontend::CommandReport connect_self_hosted(const ConnectSelfHostedArgs& args, const state::CommandContext& context) {
    // The secret is read before anything else is consulted.
    const std::string secret = read_session_secret_from_stdin();
    return connect_self_hosted_report(args, context, secret);
}

}  // namespace

std::vector<frontend::CommandNode> command_rows() {
    // Four flags, a coordinator that defaults to the hosted endpoint, and `--project-id` stored
    // under the field "project". The `browser` flag is parsed but not copied into LoginArgs. No
    // readable printer is passed here, because `dispatch_login` chooses its own printing.
    frontend::CommandNode login{
        .name = "login",
        .args = {ArgumentDef{.field = "browser", .long_name = "browser"},
                 ArgumentDef{.field = "non_interactive", .long_name = "non-interactive"},
                 ArgumentDef{.field = "plan", .long_name = "plan"}, ArgumentDef{.field = "json", .long_name = "json"},
                 ArgumentDef{.field = "coordinator",
                             .long_name = "coordinator",
                             .kind = K::Text,
                             .default_text = std::string(state::kHostedCoordinatorEndpoint)},
                 ArgumentDef{
                     .field = "project", .long_name = "project-id", .kind = K::Text, .default_text = "project"}},
        .action = frontend::leaf_action(dispatch_login,
                                        [](const ParsedValues& v) {
                                            return LoginArgs{.non_interactive = v.flag("non_interactive"),
                                                             .plan = v.flag("plan"),
                                                             .json = v.flag("json"),
                                                             .coordinator = v.text("coordinator"),
                                                             .project = v.text("project")};
                                        }),
    };
    // Built from the same `logout_options` and `logout_args` as `auth logout` below.
    frontend::CommandNode logout{
        .name = "logout",
        .args = logout_options(),
        .action = frontend::leaf_action(logout_as("logout"), logout_args, logout_readable),
    };
    // `status` uses `scope_leaf_action`, which builds AuthStatusArgs from the scope options alone.
    // The other two subcommands parse their own records.
    frontend::CommandNode auth{
        .name = "auth",
        .subcommands = {
            frontend::CommandNode{
                .name = "status",
                .args = frontend::scope_options(),
                .action = frontend::scope_leaf_action<AuthStatusArgs>(auth_status_report, auth_status_readable),
            },
            frontend::CommandNode{
                .name = "connect-self-hosted",
                .args = frontend::scoped({ArgumentDef{
                    .field = "session_secret_stdin", .long_name = "session-secret-stdin", .required = true}}),
                .action = frontend::leaf_action(
                    connect_self_hosted,
                    [](const ParsedValues& v) {
                        // `--session-secret-stdin` is marked required for the parser, and
                        // `connect_self_hosted_report` also rejects a record where the flag is
                        // false.
                        return ConnectSelfHostedArgs{.scope = v.scope(),
                                                     .session_secret_stdin = v.flag("session_secret_stdin")};
                    },
                    connect_self_hosted_readable),
            },
            frontend::CommandNode{
                .name = "logout",
                .args = logout_options(),
                .action = frontend::leaf_action(logout_as("auth logout"), logout_args, logout_readable),
            },
        }};
    // The group contributes exactly these three top-level nodes, in this order.
    return {std::move(login), std::move(logout), std::move(auth)};
}

}  // namespace brindlemoor::cli::commands::auth
