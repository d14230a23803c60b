/*
 * Builds the scope the node commands run in from the parsed options and the stored session, and
 * sends their requests through it. node_command_scope reads the session from the command context
 * and passes it to node_command_scope_from, which picks the coordinator and then takes tenant,
 * project and user either straight from a session that holds a secret or by merging options,
 * session and defaults; node_scope_request then sends through the result.
 */
#include "cli/state/context.hpp"
#include "cli/commands/node/scope.hpp"

#include <utility>

namespace brindlemoor::cli::commands::node {

NodeCommandScope node_command_scope_from(const state::CliScopeArgs& options,
                                         std::optional<state::StoredCliSession> session) {
    NodeCommandScope scope;
    scope.coordinator = options.coordinator;
    // The option wins; the session's coordinator is used only when none was given.
    if (!scope.coordinator && session) scope.coordinator = session->coordinator;
    if (session && session->session_secret) {
        scope.tenant = session->tenant;
        scope.project = session->project;
        scope.user = session->user;
    } else {
        // Reads one string member through a member pointer, giving nullopt without a session so
        // effective_scope_value can fall back to its default.
        auto stored = [&](std::string state::StoredCliSession::*field) -> std::optional<std::string> {
            return session ? std::optional<std::string>((*session).*field) : std::nullopt;
        };
        scope.tenant = state::effective_scope_value(options.tenant, stored(&state::StoredCliSession::tenant),
                                                    state::kDefaultTenant);
        scope.project = state::effective_scope_value(options.project, stored(&state::StoredCliSession::project),
                                                     state::kDefaultProject);
        scope.user =
            state::effective_scope_value(options.user, stored(&state::StoredCliSession::user), state::kDefaultUser);
    }
    // Moved only after every read of the session above.
    scope.session = std::move(session);
    return scope;
}

NodeCommandScope node_command_scope(const state::CliScopeArgs& options, const state::CommandContext& context) {
    return node_command_scope_from(options, context.stored_session());
}

coordinator::Exchange node_scope_request(const NodeCommandScope& scope, core::Json public_form) {
    return coordinator::request_in_scope(*scope.coordinator, scope.session, std::move(public_form),
                                         coordinator::TrustedScope{scope.tenant, scope.project, scope.user});
}

}  // namespace brindlemoor::cli::commands::node
