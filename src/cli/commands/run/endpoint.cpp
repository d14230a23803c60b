/*
 * Chooses where a coordinator run goes and which credential it carries. settle_run_endpoint takes
 * a LocalOverride endpoint as named and refuses LocalOnly. For Hosted it prefers a human stored
 * session holding a secret, then the plan's hosted endpoint, then the built-in one. The source it
 * records decides, in run_session_secret, whether the token variable may be sent.
 */
#include "cli/commands/run/endpoint.hpp"

#include "cli/host/environment.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

RunEndpoint settle_run_endpoint(const RunPlan& plan, const std::optional<state::StoredCliSession>& stored) {
    switch (plan.coordinator.kind) {
        case CoordinatorSelection::Kind::LocalOverride:
            return {plan.coordinator.override_endpoint, RunEndpointSource::Named};
        case CoordinatorSelection::Kind::LocalOnly:
            throw core::Error("local-only run should execute through local services");
        case CoordinatorSelection::Kind::Hosted: break;
    }
    if (stored && plan.session.is_human() && stored->session_secret) {
        return {stored->coordinator, RunEndpointSource::StoredSession};
    }
    if (plan.hosted_coordinator_endpoint) return {*plan.hosted_coordinator_endpoint, RunEndpointSource::HostedDefault};
    return {std::string(state::kHostedCoordinatorEndpoint), RunEndpointSource::HostedDefault};
}

std::optional<std::string> run_session_secret(const state::CliSession& session, RunEndpointSource source,
                                              const state::StoredCliSession* matching) {
    if (!session.is_human()) return std::nullopt;
    // A StoredSession or StartedLocally source never takes the environment token, and a blank
    // token falls through to the matching session's secret.
    const bool token_may_travel = source == RunEndpointSource::Named || source == RunEndpointSource::HostedDefault;
    if (token_may_travel) {
        auto token = host::unicode_environment_variable(host::kTokenVariable);
        if (token && !core::blank(*token)) return token;
    }
    if (matching && matching->session_secret) return *matching->session_secret;
    return std::nullopt;
}

}  // namespace brindlemoor::cli::commands::run
