/*
 * Fills a command's scope from the stored session: a missing coordinator is taken from a session
 * that holds a secret, then tenant, project and user come from whatever session
 * stored_session_for_coordinator returns.
 */
#include "cli/state/process_scope.hpp"

namespace brindlemoor::cli::state {

void hydrate_process_scope(state::CliScopeArgs& scope, const std::optional<StoredCliSession>& session) {
    if (!scope.coordinator) {
        if (!session || !session->session_secret) return;
        scope.coordinator = session->coordinator;
    }
    if (const StoredCliSession* owner = stored_session_for_coordinator(*scope.coordinator, session)) {
        scope.tenant = owner->tenant;
        scope.project = owner->project;
        scope.user = owner->user;
    }
}

}  // namespace brindlemoor::cli::state
