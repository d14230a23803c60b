#include "cli/dispatch.hpp"

#include <variant>

#include "cli/frontend/command_line.hpp"
#include "cli/state/context.hpp"
#include "cli/commands/admin/admin.hpp"
#include "cli/commands/agent/agent.hpp"
#include "cli/commands/artifact/artifact.hpp"
#include "cli/commands/auth/auth.hpp"
#include "cli/commands/bundle/bundle.hpp"
#include "cli/commands/debug/debug.hpp"
#include "cli/commands/doctor/doctor.hpp"
#include "cli/commands/key/key.hpp"
#include "cli/commands/logs/logs.hpp"
#include "cli/commands/node/node.hpp"
#include "cli/commands/process/process.hpp"
#include "cli/commands/project/project.hpp"
#include "cli/commands/quota/quota.hpp"
#include "cli/commands/run/run.hpp"
#include "cli/commands/task/task.hpp"
#include "cli/errors/classification.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli {

int run_cli(const std::vector<std::string>& args) {
    frontend::ParseOutcome outcome = frontend::parse_command_line(args);
    if (const auto* exit = std::get_if<frontend::ParseExit>(&outcome)) return frontend::print_parse_exit(*exit);
    const frontend::Cli& cli = std::get<frontend::Cli>(outcome);
    // Built once; the working directory, the stored session and the project link are read only
    // when a handler first asks for them.
    const state::CommandContext context;
    return std::visit(
        frontend::overloaded{
            [&](const frontend::DoctorArgs& a) { return commands::doctor::dispatch_doctor(a, context); },
            [&](const frontend::LoginArgs& a) { return commands::auth::dispatch_login(a, context); },
            [&](const frontend::AuthLogoutArgs& a) { return commands::auth::dispatch_logout(a, context); },
            [&](const frontend::AuthCommands& c) { return commands::auth::dispatch_auth(c, context); },
            [&](const frontend::AgentCommands& c) { return commands::agent::dispatch_agent(c, context); },
            [&](const frontend::KeyCommands& c) { return commands::key::dispatch_key(c, context); },
            [&](const frontend::ProjectCommands& c) { return commands::project::dispatch_project(c, context); },
            [&](const frontend::BundleInspectArgs& a) { return commands::bundle::dispatch_inspect(a, context); },
            [&](const frontend::BuildArgs& a) { return commands::bundle::dispatch_build(a, context); },
            [&](const frontend::BundleCommands& c) { return commands::bundle::dispatch_bundle(c, context); },
            [&](const frontend::RunArgs& a) { return commands::run::dispatch_run(a, context); },
            [&](const frontend::NodeCommands& c) { return commands::node::dispatch_node(c, context); },
            [&](const frontend::ProcessCommands& c) { return commands::process::dispatch_process(c, context); },
            [&](const frontend::TaskCommands& c) { return commands::task::dispatch_task(c, context); },
            [&](const frontend::LogsArgs& a) { return commands::logs::dispatch_logs(a, context); },
            [&](const frontend::ArtifactCommands& c) { return commands::artifact::dispatch_artifact(c, context); },
            [&](const frontend::DapArgs& a) { return commands::debug::dispatch_dap(a, context); },
            [&](const frontend::DebugCommands& c) { return commands::debug::dispatch_debug(c, context); },
            [&](const frontend::QuotaCommands& c) { return commands::quota::dispatch_quota(c, context); },
            [&](const frontend::AdminCommands& c) { return commands::admin::dispatch_admin(c, context); },
        },
        cli.command);
}

FailureLine failure_line(const std::exception_ptr& failure) {
    const std::string category = errors::failure_category(failure);
    FailureLine line;
    line.status = errors::stable_exit_code_for_category(category);
    // Messages quote coordinator text and reply bodies: no control character reaches the terminal.
    line.text = "Error (" + category + ", exit " + std::to_string(line.status) +
                "): " + core::terminal_safe_text(core::error_chain_text(failure)) + "\n";
    return line;
}

}  // namespace brindlemoor::cli
