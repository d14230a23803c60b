#pragma once
// Which coordinator a run talks to, and which secret may go with it. The hosted default
// itself is `state::kHostedCoordinatorEndpoint` (state/scope.hpp).

#include <optional>
#include <string>

#include "cli/state/config.hpp"
#include "cli/commands/run/plan.hpp"

namespace brindlemoor::cli::commands::run {

// Where the endpoint came from. It decides whether BRINDLEMOOR_TOKEN may travel: only to an
// endpoint the user named or to the hosted default, never to one that a stored session file
// names (a cloned repository can carry such a file) nor to local services this command started.
enum class RunEndpointSource { Named, HostedDefault, StoredSession, StartedLocally };

struct RunEndpoint {
    std::string endpoint;
    RunEndpointSource source;
};

// LocalOverride: its text, named by the user. Hosted: the stored session's coordinator when the
// plan's session is human and the stored session holds a secret; else the plan's hosted
// endpoint; else the hosted default. LocalOnly fails with
// "local-only run should execute through local services".
RunEndpoint settle_run_endpoint(const RunPlan& plan, const std::optional<state::StoredCliSession>& stored);

// The session secret of a human run: BRINDLEMOOR_TOKEN when it is set, valid UTF-8 and not
// blank (used untrimmed) and the endpoint may receive it; else the secret of the stored
// session that matches the endpoint (`matching`, may be null); else none. Other session
// kinds have no secret.
std::optional<std::string> run_session_secret(const state::CliSession& session, RunEndpointSource source,
                                              const state::StoredCliSession* matching);

}  // namespace brindlemoor::cli::commands::run
