/*
 * Derives the run's credential kind. session_from_env inspects the agent key and token variables.
 * session_from_sources reads the context's stored session only when those yield Anonymous, so the
 * environment wins over the file.
 */
#include "cli/state/credential.hpp"

#include "cli/host/environment.hpp"
#include "cli/state/context.hpp"
#include "core/auth.hpp"
#include "core/error.hpp"

namespace brindlemoor::cli::state {

core::Json cli_session_json(const CliSession& session) {
    switch (session.kind) {
        case CliSession::Kind::Anonymous: return "Anonymous";
        case CliSession::Kind::HumanSession: return "HumanSession";
        case CliSession::Kind::AgentPublicKey: break;
    }
    // Only AgentPublicKey falls through to here, and for it CliSession::agent always sets
    // agent_key.
    const CliSession::AgentKey& key = *session.agent_key;
    return core::Json{{"AgentPublicKey",
                       {{"agent", key.agent},
                        {"public_key", key.public_key},
                        {"public_key_fingerprint", key.public_key_fingerprint.text()},
                        {"browser_interaction_required", key.browser_interaction_required}}}};
}

CliSession session_from_env() {
    const std::string agent = host::unicode_environment_variable(host::kAgentIdVariable).value_or("agent");
    const auto public_key = host::unicode_environment_variable(host::kAgentPublicKeyVariable);
    const auto private_key = host::unicode_environment_variable(host::kAgentPrivateKeyVariable);

    // A public key alone cannot sign, so it is an error here rather than a fallback to the token
    // or anonymous.
    if (!private_key) {
        if (public_key) {
            throw core::Error(std::string(host::kAgentPublicKeyVariable) +
                              " identifies a registered key but cannot authenticate; set " +
                              host::kAgentPrivateKeyVariable + " to prove key possession");
        }
        // Only the presence of the token matters here; its value is the secret, read later.
        return host::environment_variable_set(host::kTokenVariable) ? CliSession::human() : CliSession::anonymous();
    }

    std::string derived =
        core::with_context(std::string(host::kAgentPrivateKeyVariable) + " is not a valid Ed25519 private key",
                           [&] { return core::agent_ed25519_public_key_from_private_key(*private_key); });
    // An absent public key is simply taken from the derivation; a set one must equal it exactly.
    if (public_key && *public_key != derived) {
        throw core::Error(std::string(host::kAgentPublicKeyVariable) + " does not match " +
                          host::kAgentPrivateKeyVariable);
    }
    // The fingerprint hashes the derived key text, and keys from the environment never require
    // browser interaction.
    core::Digest fingerprint = core::Digest::sha256(derived);
    return CliSession::agent({agent, std::move(derived), std::move(fingerprint), *private_key, false});
}

CliSession session_from_sources(const state::CommandContext& project_state) {
    CliSession session = session_from_env();
    // Any stored session file counts as human, even one without a secret.
    if (!session.is_anonymous()) return session;
    return project_state.stored_session() ? CliSession::human() : CliSession::anonymous();
}

}  // namespace brindlemoor::cli::state
