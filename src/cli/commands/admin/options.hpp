#pragma once
// The options records of `admin status|bootstrap|revoke-node|stop-process|suspend-tenant`;
// revoke-node and stop-process take the records of node revoke and process cancel.

#include <optional>
#include <string>

#include "cli/commands/node/options.hpp"
#include "cli/commands/process/options.hpp"
#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::admin {

struct AdminStatusArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> admin_token;
};

struct AdminBootstrapArgs {
    state::CliScopeArgs scope;
    std::string name;
    bool yes = false;
};

struct AdminSuspendTenantArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> target_tenant;
    std::optional<std::string> admin_token;
    bool yes = false;
};

}  // namespace brindlemoor::cli::commands::admin
