#pragma once
// `auth status`: which credential a command would present, the scope it acts in, whether the
// stored session fits it, and what the coordinator says about the account.

#include <optional>
#include <string_view>

#include "cli/frontend/output.hpp"
#include "cli/state/config.hpp"
#include "cli/state/context.hpp"
#include "cli/state/scope.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::auth {

// What the coordinator says about the account behind the scope, as one of five shapes of the
// coordinator account status; never fails.
core::Json coordinator_auth_status_summary(std::string_view coordinator, std::string_view tenant,
                                           std::string_view project, std::string_view user,
                                           const std::optional<state::StoredCliSession>& session);
frontend::CommandReport auth_status_report(const state::CliScopeArgs& scope, const state::CommandContext& context);

}  // namespace brindlemoor::cli::commands::auth
