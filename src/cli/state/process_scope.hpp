#pragma once
// The process scope rule shared by the process commands, `logs` and the artifact commands:
// the scope options completed from the stored CLI session before anything is sent.

#include <optional>

#include "cli/state/config.hpp"

namespace brindlemoor::cli::state {

// Without `--coordinator`, an authenticated stored session (one holding a secret) supplies
// the coordinator; then, when that session belongs to the scope's coordinator (same endpoint
// identity), its tenant, project and user replace the options'. The coordinator text is kept
// as given; the project link is not read. Never fails.
void hydrate_process_scope(state::CliScopeArgs& scope, const std::optional<StoredCliSession>& session);

}  // namespace brindlemoor::cli::state
