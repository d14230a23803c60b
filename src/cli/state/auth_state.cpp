/*
 * Builds the auth status JSON for a command. The environment's session is consulted first and
 * chooses between an agent key and a token. Only when it names neither is the context's stored
 * session read, and without one an anonymous state is returned. Each shape has its own helper, and
 * none copies a secret: only identities, a key fingerprint and expiry facts.
 */
#include "cli/state/auth_state.hpp"

#include "cli/state/config.hpp"
#include "cli/state/credential.hpp"
#include "cli/host/environment.hpp"

namespace brindlemoor::cli::state {

namespace {

AuthState agent_state(const CliSession::AgentKey& key) {
    // source holds the variable's name, not its value, so the private key itself never enters the
    // state.
    return AuthState{{"kind", "agent_public_key"},
                     {"authenticated", true},
                     {"source", host::kAgentPrivateKeyVariable},
                     {"agent", key.agent},
                     {"public_key_fingerprint", key.public_key_fingerprint.text()},
                     {"browser_interaction_required", key.browser_interaction_required},
                     {"token_expiry_posture", "not_applicable_public_key"}};
}

AuthState token_state() {
    // An expiry that is not valid UTF-8 cannot be shown, so it counts as not given.
    const auto expires_at = host::unicode_environment_variable(host::kTokenExpiresAtVariable);
    // The token variable is never read here, only its expiry. With no expiry set, this gives
    // expires_at null and token_expiry_posture "unknown_env_token".
    return AuthState{{"kind", "human"},
                     {"authenticated", true},
                     {"source", host::kTokenVariable},
                     {"provider_tokens_exposed_to_nodes", false},
                     {"expires_at", core::text_or_null(expires_at)},
                     {"token_expiry_posture", expires_at ? "expires_at" : "unknown_env_token"}};
}

// Whether the file holds a secret is not shown either: the state says who, not how.
AuthState stored_state(const StoredCliSession& stored) {
    return AuthState{{"kind", stored.kind},
                     {"authenticated", true},
                     {"source", "session_file"},
                     {"coordinator", stored.coordinator},
                     {"tenant", stored.tenant},
                     {"project", stored.project},
                     {"principal", stored.user},
                     {"cli_session_credential_kind", stored.cli_session_credential_kind},
                     {"provider_tokens_exposed_to_cli", stored.provider_tokens_exposed_to_cli},
                     {"provider_tokens_exposed_to_nodes", stored.provider_tokens_sent_to_nodes},
                     {"expires_at", core::text_or_null(stored.expires_at)},
                     {"token_expiry_posture", stored.token_expiry_posture}};
}

}  // namespace

AuthState auth_state_value(const state::CommandContext& context) {
    const CliSession session = session_from_env();
    // The agent check comes first; a session that is neither agent nor human falls through to the
    // stored file.
    if (session.is_agent()) return agent_state(*session.agent_key);
    if (session.is_human()) return token_state();
    // A stored session is shown whatever scope it belongs to; no comparison with the current
    // project is made here.
    if (const auto& stored = context.stored_session()) return stored_state(*stored);
    return AuthState{{"kind", "anonymous"},
                     {"authenticated", false},
                     {"source", "environment"},
                     {"token_expiry_posture", "no_session"}};
}

}  // namespace brindlemoor::cli::state
