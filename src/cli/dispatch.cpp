#include "cli/dispatch.hpp"

#include <variant>

#include "cli/frontend/command_line.hpp"
#include "cli/frontend/context.hpp"
#include "cli/commands/admin.hpp"
#include "cli/commands/agent.hpp"
#include "cli/commands/artifact/artifact.hpp"
#include "cli/commands/auth/auth.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/commands/debug.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/key.hpp"
#include "cli/commands/logs.hpp"
#include "cli/commands/node/node.hpp"
#include "cli/commands/process.hpp"
#include "cli/commands/project.hpp"
#include "cli/commands/quota.hpp"
#include "cli/commands/run/run.hpp"
#include "cli/commands/task.hpp"
#include "cli/frontend/errors.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli {

void run_cli(const std::vector<std::string>& args) {
    const Cli cli = parse_command_line_or_exit(args);
    // The groups that get the stored session have it read here, before their subcommand is
    // chosen, so a damaged file fails every subcommand alike.
    std::visit(overloaded{
                   [](const DoctorArgs& a) { commands::dispatch_doctor(a); },
                   [](const LoginArgs& a) { commands::dispatch_login(a); },
                   [](const AuthLogoutArgs& a) { commands::dispatch_logout(a); },
                   [](const AuthCommands& c) { commands::dispatch_auth(c); },
                   [](const AgentCommands& c) { commands::dispatch_agent(c); },
                   [](const KeyCommands& c) { commands::dispatch_key(c, stored_session()); },
                   [](const ProjectCommands& c) { commands::dispatch_project(c); },
                   [](const BundleInspectArgs& a) { commands::dispatch_inspect(a); },
                   [](const BuildArgs& a) { commands::dispatch_build(a); },
                   [](const BundleCommands& c) { commands::dispatch_bundle(c); },
                   [](const RunArgs& a) { commands::dispatch_run(a); },
                   [](const NodeCommands& c) { commands::dispatch_node(c); },
                   [](const ProcessCommands& c) { commands::dispatch_process(c, stored_session()); },
                   [](const TaskCommands& c) { commands::dispatch_task(c, stored_session()); },
                   [](const LogsArgs& a) { commands::dispatch_logs(a, stored_session()); },
                   [](const ArtifactCommands& c) { commands::dispatch_artifact(c, stored_session()); },
                   [](const DapArgs& a) { commands::dispatch_dap(a); },
                   [](const DebugCommands& c) { commands::dispatch_debug(c, stored_session()); },
                   [](const QuotaCommands& c) { commands::dispatch_quota(c); },
                   [](const AdminCommands& c) { commands::dispatch_admin(c); },
               },
               cli.command);
}

FailureLine failure_line(const std::exception_ptr& failure) {
    const std::string category = failure_category(failure);
    FailureLine line;
    line.status = stable_exit_code_for_category(category);
    // Messages quote coordinator text and reply bodies: no control character reaches the terminal.
    line.text = "Error (" + category + ", exit " + std::to_string(line.status) +
                "): " + core::terminal_safe_text(core::error_chain_text(failure)) + "\n";
    return line;
}

}  // namespace brindlemoor::cli
