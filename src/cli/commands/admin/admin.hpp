#pragma once
// `admin status|bootstrap|revoke-node|stop-process|suspend-tenant`: coordinator administration.
// revoke-node is node revoke; stop-process is process cancel without the stored session.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/admin/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::admin {

// --admin-token when given (the environment is then not consulted), else BRINDLEMOOR_ADMIN_TOKEN
// when set and valid UTF-8. Returned exactly as given; fails when there is none or it is blank.
// The token itself is never sent, printed or stored: only proofs made from it travel.
std::string admin_token_for_request(const std::optional<std::string>& option);

// Who an admin request acts as and on; each enters the proof.
struct AdminProofParties {
    std::string_view operation;
    std::string_view actor_tenant;
    std::string_view actor_user;
    std::string_view target_tenant;
};

// Adds admin_proof, admin_nonce (a fresh nonce with this prefix) and issued_at_epoch_seconds
// (now) to the payload.
void attach_admin_proof(core::Json& payload, std::string_view admin_token, std::string_view nonce_prefix,
                        const AdminProofParties& parties);

frontend::CommandReport admin_status_report(const AdminStatusArgs& args);
// Runs project init with the bootstrap's options, then returns the plan around its report.
frontend::CommandReport admin_bootstrap_report(const AdminBootstrapArgs& args, const state::CommandContext& context);
// The plan alone, around the report of the project init already run: the surfaces and the
// seven steps, whose command lines carry the options as typed.
frontend::CommandReport admin_bootstrap_plan(const AdminBootstrapArgs& args, frontend::CommandReport project_init);
frontend::CommandReport admin_suspend_tenant_report(const AdminSuspendTenantArgs& args);

// The group's rows of the command table: `admin`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::admin
