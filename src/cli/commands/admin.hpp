#pragma once
// `admin status|bootstrap|revoke-node|stop-process|suspend-tenant`: coordinator administration.
// revoke-node is node revoke; stop-process is process cancel without the stored session.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config.hpp"
#include "cli/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport admin_status_report(const cli::AdminStatusArgs& args);
cli::CommandReport admin_bootstrap_report(const cli::AdminBootstrapArgs& args,
                                          const std::filesystem::path& working_directory);
cli::CommandReport admin_suspend_tenant_report(const cli::AdminSuspendTenantArgs& args);

// Runs the chosen subcommand and prints its report.
void dispatch_admin(const cli::AdminCommands& command);

}  // namespace brindlemoor::cli::commands
