#pragma once
// Which credential a command started now from a directory would present: an agent key or a
// token from the environment, else the stored CLI session, else none. Shown by `auth status`
// and by `doctor`; computed locally and never carrying a secret.

#include <filesystem>

#include "cli/state/context.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::state {

// One of four shapes, told apart by `source`:
// - "BRINDLEMOOR_AGENT_PRIVATE_KEY": agent, authenticated, browser_interaction_required, kind
//   "agent_public_key", public_key_fingerprint, token_expiry_posture;
// - "BRINDLEMOOR_TOKEN": authenticated, expires_at, kind "human",
//   provider_tokens_exposed_to_nodes, token_expiry_posture;
// - "session_file": the stored session's scope and credential facts (principal is its user);
// - "environment": authenticated false, kind "anonymous", token_expiry_posture "no_session".
using AuthState = core::Json;

// The environment is asked first, exactly as a run asks it; `directory`'s stored session is
// read only when the environment names no credential. Fails with the run credential's error
// for inconsistent agent key variables, or with the session file's read or parse error.
AuthState auth_state_value(const state::CommandContext& context);

}  // namespace brindlemoor::cli::state
