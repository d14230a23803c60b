#include "cli/frontend/context.hpp"
#include "cli/commands/node/scope.hpp"

#include <utility>

namespace brindlemoor::cli {

CliScopeArgs NodeCommandScope::as_options() const { return CliScopeArgs{coordinator, tenant, project, user, false}; }

NodeCommandScope node_command_scope_from(const CliScopeArgs& options, std::optional<StoredCliSession> session) {
    NodeCommandScope scope;
    scope.coordinator = options.coordinator;
    if (!scope.coordinator && session) scope.coordinator = session->coordinator;
    if (session && session->session_secret) {
        scope.tenant = session->tenant;
        scope.project = session->project;
        scope.user = session->user;
    } else {
        auto stored = [&](std::string StoredCliSession::*field) -> std::optional<std::string> {
            return session ? std::optional<std::string>((*session).*field) : std::nullopt;
        };
        scope.tenant = effective_scope_value(options.tenant, stored(&StoredCliSession::tenant), kDefaultTenant);
        scope.project = effective_scope_value(options.project, stored(&StoredCliSession::project), kDefaultProject);
        scope.user = effective_scope_value(options.user, stored(&StoredCliSession::user), kDefaultUser);
    }
    scope.session = std::move(session);
    return scope;
}

NodeCommandScope node_command_scope(const CliScopeArgs& options, const CommandContext& context) {
    return node_command_scope_from(options, context.stored_session());
}

Exchange node_scope_request(const NodeCommandScope& scope, core::Json public_form) {
    return request_in_scope(*scope.coordinator, scope.session, std::move(public_form), scope.as_options());
}

}  // namespace brindlemoor::cli
