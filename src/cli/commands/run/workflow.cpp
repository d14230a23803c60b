/*
 * Builds the form in which a run's workflow request names who acts. A human session with a secret
 * wraps the payload, stripped of its scope and actor members, in an authenticated envelope. An
 * agent session adds its agent members and tries to sign. Every other case adds the acting user.
 * `sign_as_agent` writes the agent members first and then signs a copy, so the signature covers
 * those members.
 */
#include "cli/commands/run/workflow.hpp"

#include "cli/host/clock.hpp"
#include "core/auth.hpp"
#include "core/error.hpp"
#include "core/ids.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

// The agent members, and the signature over the payload that holds them.
void sign_as_agent(core::Json& payload, const state::CliSession::AgentKey& key) {
    payload["actor_agent"] = key.agent;
    payload["agent_public_key_fingerprint"] = key.public_key_fingerprint.text();
    if (!key.private_key) return;

    // The copy is taken after the agent members are set and before `agent_signature` is added, so
    // the scope and digest are computed over exactly the members sent next to the signature.
    const core::Json signed_view = payload;
    std::optional<core::AgentWorkflowRequestScope> scope;
    try {
        scope = core::agent_workflow_request_scope_from_payload(signed_view);
    } catch (const core::Error&) {
        // Not a request an agent signs (an abort), or one whose scope cannot be read.
        return;
    }
    // The agent id is parsed only once a scope was read, so a payload without a readable scope
    // returns early without checking the id.
    core::IdParseError invalid;
    const auto agent = core::AgentId::try_new(key.agent, &invalid);
    if (!agent) throw core::IdError(std::move(invalid));

    const core::Digest digest = core::signed_request_payload_digest(signed_view);
    try {
        const core::AgentSignedRequest signature =
            core::sign_agent_workflow_request(*key.private_key, scope->signature_input(*agent), digest,
                                              host::command_nonce("agent-signature"), host::unix_timestamp_seconds());
        payload["agent_signature"] = signature.to_json();
    } catch (const core::AuthError&) {
        // A key text the signer refuses: the request goes out unsigned.
    }
}

}  // namespace

core::Json authenticated_human_or_local_trusted_workflow(core::Json payload, const state::CliSession& session,
                                                         std::string_view acting_user,
                                                         const std::optional<std::string>& session_secret) {
    // A human without a secret is not wrapped; it falls through to the trusted form with
    // `actor_user`.
    if (session.is_human() && session_secret) {
        if (payload.is_object()) {
            // The wrapped request never carries these members, whatever the caller put in.
            for (const char* key : {"tenant", "project", "actor_user", "actor_agent", "agent_public_key_fingerprint",
                                    "agent_signature"}) {
                payload.erase(key);
            }
        }
        return core::Json{
            {"type", "authenticated"}, {"session_secret", *session_secret}, {"request", std::move(payload)}};
    }
    // A non-object payload still reaches the wrapper above for a human with a secret; only here
    // does it pass through unchanged.
    if (!payload.is_object()) return payload;
    if (session.is_agent()) {
        sign_as_agent(payload, *session.agent_key);
        return payload;
    }
    payload["actor_user"] = std::string(acting_user);
    return payload;
}

}  // namespace brindlemoor::cli::commands::run
