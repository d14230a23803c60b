#pragma once
// The form in which a run's start, launch and abort requests prove who acts: the
// authenticated wrapper for a human with a secret, the agent's own members (and, on start and
// launch, its signature), or the local trusted form naming the acting user.

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/run/plan.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

// A human with a secret: {"type": "authenticated", "session_secret", "request"} around the
// payload stripped of its scope and actor members. A payload that is not an object otherwise
// comes back unchanged. No credential, or a human without secret: the payload with
// `actor_user`. An agent: the payload with `actor_agent` and `agent_public_key_fingerprint`,
// and `agent_signature` when its workflow scope can be read and the key signs (the request
// then goes out unsigned otherwise). Fails only for an agent id that is not an identifier,
// with its IdError, before anything is signed.
core::Json authenticated_human_or_local_trusted_workflow(core::Json payload, const state::CliSession& session,
                                                         std::string_view acting_user,
                                                         const std::optional<std::string>& session_secret);

}  // namespace brindlemoor::cli::commands::run
