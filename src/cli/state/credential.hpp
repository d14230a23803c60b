#pragma once
// The credential the client would present: an agent key or a human session found in the
// environment, else a stored session of the project directory.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/state/context.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::state {

// The credential kind of a run. Only the agent kind carries data; the secret of a human
// session is looked up when the requests are prepared, not here.
struct CliSession {
    enum class Kind { Anonymous, HumanSession, AgentPublicKey };

    // An automation agent that proves possession of its Ed25519 key by signing.
    struct AgentKey {
        std::string agent;
        std::string public_key;                  // derived from the private key
        core::Digest public_key_fingerprint;     // SHA-256 of the public key text
        std::optional<std::string> private_key;  // for signing only; never serialized
        bool browser_interaction_required = false;
    };

    Kind kind = Kind::Anonymous;
    std::optional<AgentKey> agent_key;  // present exactly for AgentPublicKey

    static CliSession anonymous() { return {}; }
    static CliSession human() { return {Kind::HumanSession, std::nullopt}; }
    static CliSession agent(AgentKey key) { return {Kind::AgentPublicKey, std::move(key)}; }

    bool is_anonymous() const { return kind == Kind::Anonymous; }
    bool is_human() const { return kind == Kind::HumanSession; }
    bool is_agent() const { return kind == Kind::AgentPublicKey; }
};

// "Anonymous", "HumanSession", or {"AgentPublicKey": {agent, browser_interaction_required,
// public_key, public_key_fingerprint}}; the private key is never part of it.
core::Json cli_session_json(const CliSession& session);
// The run credential from the environment alone: an agent key (BRINDLEMOOR_AGENT_PRIVATE_KEY,
// checked against BRINDLEMOOR_AGENT_PUBLIC_KEY when that is set), else a human session when
// BRINDLEMOOR_TOKEN is present with any value, else anonymous. Fails on inconsistent agent
// key variables; no message carries a key.
CliSession session_from_env();

// session_from_env, then, when that finds nothing, the stored CLI session of the project
// root: any session file counts as a human session. Fails with the file's read or parse error.
CliSession session_from_sources(const state::CommandContext& project_state);

}  // namespace brindlemoor::cli::state
