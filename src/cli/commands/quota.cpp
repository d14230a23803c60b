/*
 * Dispatches `quota status`: the visitor's single alternative builds the report for the working
 * directory through not_built and hands it to emit_report with the scope's json flag.
 */
#include "cli/commands/quota.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport quota_status_report(const cli::CliScopeArgs&, const std::filesystem::path&) {
    cli::not_built("quota status");
}

void dispatch_quota(const cli::QuotaCommands& command) {
    std::visit(
        cli::overloaded{
            [](const cli::QuotaStatusArgs& a) {
                cli::emit_report(quota_status_report(a.scope, cli::working_directory()), a.scope.json);
            },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
