/*
 * Routes each alternative of the admin command variant to a report function and prints the result
 * through emit_report with that command's own --json flag. status, bootstrap and suspend-tenant go
 * to the report functions here, which hand over to not_built with their command name; revoke-node
 * and stop-process reuse node revoke and process cancel.
 */
#include "cli/commands/admin.hpp"

#include <variant>

#include "cli/command_support.hpp"
#include "cli/commands/node.hpp"
#include "cli/commands/process.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport admin_status_report(const cli::AdminStatusArgs&) { cli::not_built("admin status"); }

cli::CommandReport admin_bootstrap_report(const cli::AdminBootstrapArgs&, const std::filesystem::path&) {
    cli::not_built("admin bootstrap");
}

cli::CommandReport admin_suspend_tenant_report(const cli::AdminSuspendTenantArgs&) {
    cli::not_built("admin suspend-tenant");
}

void dispatch_admin(const cli::AdminCommands& command) {
    // The overloaded set has one lambda per alternative and no catch-all, so a new alternative in
    // AdminCommands fails to compile until it gets its own branch.
    std::visit(cli::overloaded{
                   [](const cli::AdminStatusArgs& a) { cli::emit_report(admin_status_report(a), a.scope.json); },
                   [](const cli::AdminBootstrapArgs& a) {
                       // Only bootstrap and node revoke are given the working directory.
                       cli::emit_report(admin_bootstrap_report(a, cli::working_directory()), a.scope.json);
                   },
                   [](const cli::NodeRevokeArgs& a) {
                       cli::emit_report(node_revoke_report(a, cli::working_directory()), a.scope.json);
                   },
                   // Whatever the directory holds, the stop runs without a stored session.
                   [](const cli::ProcessCancelArgs& a) {
                       cli::emit_report(process_cancel_report_with_session(a, std::nullopt), a.scope.json);
                   },
                   [](const cli::AdminSuspendTenantArgs& a) {
                       cli::emit_report(admin_suspend_tenant_report(a), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
