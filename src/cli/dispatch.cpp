#include "cli/dispatch.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <variant>

#include <unistd.h>

#include "cli/agent.hpp"
#include "cli/auth.hpp"
#include "cli/auth_scope.hpp"
#include "cli/build.hpp"
#include "cli/bundle.hpp"
#include "cli/command_line.hpp"
#include "cli/config.hpp"
#include "cli/debug.hpp"
#include "cli/errors.hpp"
#include "cli/output.hpp"
#include "core/error.hpp"

namespace brindlemoor {

namespace {

template <typename... F>
struct overloaded : F... {
    using F::operator()...;
};
template <typename... F>
overloaded(F...) -> overloaded<F...>;

// An arm whose handler this build does not have yet. The message must classify as
// "unknown", so command words that would read as another category are left out.
[[noreturn]] void not_built(const std::string& words) {
    std::string message = words + " is not implemented yet";
    if (classify_cli_error_message(message) != cli_category::unknown) message = "this command is not implemented yet";
    throw Error(message);
}

void run_login(LoginArgs options) {
    const auto dir = working_directory();
    options = auth_scope::login_args_for_project(std::move(options), dir);
    if (options.plan) return emit_report(login_plan(options), options.json);
    if (options.non_interactive) not_built("login --non-interactive");
    // wire: emit_report(non_interactive_browser_login_report(options), options.json); return;
    not_built("login");
    // wire: auto report = execute_interactive_browser_login(options);
    //       if (options.json) emit_report(report, true); else print_browser_login_success(report);
}

void run_auth(const AuthCommands& command) {
    std::visit(overloaded{
                   [](const AuthStatusArgs&) { not_built("auth status"); },
                   // wire: emit_report(auth_status_report(a.scope, working_directory()), a.scope.json);
                   [](const ConnectSelfHostedArgs&) { not_built("auth connect-self-hosted"); },
                   // wire: auto secret = read_session_secret_from_stdin();
                   //       emit_report(connect_self_hosted_report(a, working_directory(), secret), a.scope.json);
                   [](const AuthLogoutArgs&) { not_built("auth logout"); },
                   // wire: emit_report(logout_report(a, working_directory(), "auth logout"), a.scope.json);
               },
               command);
}

void run_agent(const AgentCommands& command) {
    std::visit(overloaded{
                   [](const AgentEnrollArgs& a) { emit_report(agent_enrollment_plan(a), a.json); },
               },
               command);
}

void run_key(const KeyCommands& command) {
    // Read before the subcommand is chosen, so a damaged file fails every subcommand alike.
    const auto session = config::read_cli_session(working_directory());
    (void)session;
    std::visit(overloaded{
                   [](const KeyAddArgs&) { not_built("key add"); },
                   // wire: emit_report(key_add_report_with_session(a, session), a.scope.json);
                   [](const KeyListArgs&) { not_built("key list"); },
                   // wire: emit_report(key_list_report_with_session(a.scope, session), a.scope.json);
                   [](const KeyRevokeArgs&) { not_built("key revoke"); },
                   // wire: emit_report(key_revoke_report_with_session(a, session), a.scope.json);
               },
               command);
}

void run_project(const ProjectCommands& command) {
    std::visit(overloaded{
                   [](const ProjectInitArgs&) { not_built("project init"); },
                   // wire: emit_report(project_init_report(a, working_directory()), a.scope.json);
                   [](const ProjectStatusArgs&) { not_built("project status"); },
                   // wire: emit_report(project_status_report(a.scope, working_directory()), a.scope.json);
                   [](const ProjectListArgs&) { not_built("project list"); },
                   // wire: emit_report(project_list_report(a.scope, working_directory()), a.scope.json);
                   [](const ProjectSelectArgs&) { not_built("project select"); },
                   // wire: emit_report(project_select_report(a, working_directory()), a.scope.json);
               },
               command);
}

void run_node(const NodeCommands& command) {
    std::visit(overloaded{
                   [](const AttachArgs&) { not_built("node attach"); },
                   // wire: if (!a.coordinator) emit_report(attach_plan(a), a.json);
                   //       else emit_report(execute_node_attach(a), a.json);
                   [](const NodeEnrollArgs&) { not_built("node enroll"); },
                   // wire: emit_report(node_enroll_report(a, working_directory()), a.scope.json);
                   [](const NodeListArgs&) { not_built("node list"); },
                   // wire: emit_report(node_descriptors_report("node list", a.scope, std::nullopt,
                   //                                           working_directory()), a.scope.json);
                   [](const NodeStatusArgs&) { not_built("node status"); },
                   // wire: emit_report(node_descriptors_report("node status", a.scope, a.node,
                   //                                           working_directory()), a.scope.json);
                   [](const NodeRevokeArgs&) { not_built("node revoke"); },
                   // wire: emit_report(node_revoke_report(a, working_directory()), a.scope.json);
               },
               command);
}

void run_process(const ProcessCommands& command) {
    // Read before the subcommand is chosen, so a damaged file fails every subcommand alike.
    const auto session = config::read_cli_session(working_directory());
    (void)session;
    std::visit(overloaded{
                   [](const ProcessListArgs&) { not_built("process list"); },
                   // wire: emit_report(process_list_report_with_session(a.scope, session), a.scope.json);
                   [](const ProcessStatusArgs&) { not_built("process status"); },
                   // wire: emit_report(process_status_report_with_session(a, session), a.scope.json);
                   [](const ProcessRestartArgs&) { not_built("process restart"); },
                   // wire: emit_report(process_restart_report_with_session(a, session), a.scope.json);
                   [](const ProcessCancelArgs&) { not_built("process cancel"); },
                   // wire: emit_report(process_cancel_report_with_session(a, session), a.scope.json);
                   [](const ProcessAbortArgs&) { not_built("process abort"); },
                   // wire: emit_report(process_abort_report_with_session(a, session), a.scope.json);
               },
               command);
}

void run_task(const TaskCommands& command) {
    // Read before the subcommand is chosen, so a damaged file fails every subcommand alike.
    const auto session = config::read_cli_session(working_directory());
    (void)session;
    std::visit(overloaded{
                   [](const TaskListArgs&) { not_built("task list"); },
                   // wire: emit_report(task_list_report_with_session(a, session), a.scope.json);
                   [](const TaskRestartArgs&) { not_built("task restart"); },
                   // wire: emit_report(task_restart_report_with_session(a, session), a.scope.json);
               },
               command);
}

void run_artifact(const ArtifactCommands& command) {
    // Read before the subcommand is chosen, so a damaged file fails every subcommand alike.
    const auto session = config::read_cli_session(working_directory());
    (void)session;
    std::visit(overloaded{
                   [](const ArtifactListArgs&) { not_built("artifact list"); },
                   // wire: emit_report(artifact_list_report_with_session(a, session), a.scope.json);
                   [](const ArtifactDownloadArgs&) { not_built("artifact download"); },
                   // wire: emit_report(artifact_download_report_with_session(a, session), a.scope.json);
                   [](const ArtifactExportArgs&) { not_built("artifact export"); },
                   // wire: emit_report(artifact_export_report_with_session(a, session), a.scope.json);
               },
               command);
}

void run_dap(const DapArgs& a) {
    if (a.plan) return emit_report(dap_plan(a), a.json);
    exec_dap(a);
}

void run_debug(const DebugCommands& command) {
    // Read before the subcommand is chosen, so a damaged file fails every subcommand alike.
    const auto session = config::read_cli_session(working_directory());
    (void)session;
    std::visit(overloaded{
                   [](const DebugAttachArgs&) { not_built("debug attach"); },
                   // wire: const auto adapter = path_display_text(dap_binary_path());
                   //       emit_report(debug_attach_report_with_dap_and_session(a, adapter, session), a.scope.json);
               },
               command);
}

void run_quota(const QuotaCommands& command) {
    std::visit(overloaded{
                   [](const QuotaStatusArgs&) { not_built("quota status"); },
                   // wire: emit_report(quota_status_report(a.scope, working_directory()), a.scope.json);
               },
               command);
}

void run_admin(const AdminCommands& command) {
    std::visit(overloaded{
                   [](const AdminStatusArgs&) { not_built("admin status"); },
                   // wire: emit_report(admin_status_report(a), a.scope.json);
                   [](const AdminBootstrapArgs&) { not_built("admin bootstrap"); },
                   // wire: emit_report(admin_bootstrap_report(a, working_directory()), a.scope.json);
                   [](const NodeRevokeArgs&) { not_built("admin revoke-node"); },
                   // wire: emit_report(node_revoke_report(a, working_directory()), a.scope.json);
                   [](const ProcessCancelArgs&) { not_built("admin stop-process"); },
                   // wire: emit_report(process_cancel_report_with_session(a, std::nullopt), a.scope.json);
                   [](const AdminSuspendTenantArgs&) { not_built("admin suspend-tenant"); },
                   // wire: emit_report(admin_suspend_tenant_report(a), a.scope.json);
               },
               command);
}

}  // namespace

std::filesystem::path working_directory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw Error(std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return std::filesystem::path(buffer);
}

void run_cli(const std::vector<std::string>& args) {
    const Cli cli = parse_command_line_or_exit(args);
    std::visit(overloaded{
                   [](const DoctorArgs&) { not_built("doctor"); },
                   // wire: emit_report(doctor_report(a.scope, working_directory()), a.scope.json);
                   [](const LoginArgs& a) { run_login(a); },
                   [](const AuthLogoutArgs&) { not_built("logout"); },
                   // wire: emit_report(logout_report(a, working_directory(), "logout"), a.scope.json);
                   [](const AuthCommands& c) { run_auth(c); },
                   [](const AgentCommands& c) { run_agent(c); },
                   [](const KeyCommands& c) { run_key(c); },
                   [](const ProjectCommands& c) { run_project(c); },
                   [](const BundleInspectArgs& a) { emit_report(bundle_inspection(a, working_directory()), a.json); },
                   [](const BuildArgs& a) { emit_report(build_report(a, working_directory()), a.json); },
                   [](const BundleCommands& c) {
                       std::visit(overloaded{
                                      [](const BundleInspectArgs& a) {
                                          emit_report(bundle_inspection(a, working_directory()), a.json);
                                      },
                                  },
                                  c);
                   },
                   [](const RunArgs&) { not_built("run"); },
                   // wire: const auto dir = working_directory();
                   //       const auto session = session_from_sources(a.project.value_or(dir));
                   //       emit_report(run_report(a, dir, session), a.json);
                   [](const NodeCommands& c) { run_node(c); },
                   [](const ProcessCommands& c) { run_process(c); },
                   [](const TaskCommands& c) { run_task(c); },
                   [](const LogsArgs&) {
                       const auto session = config::read_cli_session(working_directory());
                       (void)session;
                       not_built("logs");
                   },
                   // wire: emit_report(logs_report_with_session(a, session), a.scope.json);
                   [](const ArtifactCommands& c) { run_artifact(c); },
                   [](const DapArgs& a) { run_dap(a); },
                   [](const DebugCommands& c) { run_debug(c); },
                   [](const QuotaCommands& c) { run_quota(c); },
                   [](const AdminCommands& c) { run_admin(c); },
               },
               cli.command);
}

FailureLine failure_line(const std::exception_ptr& failure) {
    const CliErrorSummary summary = cli_error_summary(outermost_message(failure));
    FailureLine line;
    std::string category = "unknown";
    if (auto it = summary.find("category"); it != summary.end() && it->is_string()) category = it->get<std::string>();
    line.status = 1;
    if (auto it = summary.find("stable_exit_code"); it != summary.end()) {
        constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
        constexpr auto highest = std::numeric_limits<std::int32_t>::max();
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(highest))
                line.status = static_cast<int>(it->get<std::uint64_t>());
        } else if (it->is_number_integer()) {
            const auto code = it->get<std::int64_t>();
            if (code >= lowest && code <= highest) line.status = static_cast<int>(code);
        }
    }
    line.text = "Error (" + category + ", exit " + std::to_string(line.status) + "): " + error_chain_text(failure) + "\n";
    return line;
}

}  // namespace brindlemoor
