#pragma once
// Ed25519 key texts and request signatures, the canonical payload digest they cover, the
// scope an agent's workflow request asks for, and the admin request proof.
//
// Key and signature texts are "ed25519:" followed by padded standard base64. Private key
// texts are secrets: no failure message carries one or its bytes, only the key's label.
// The client only signs; it never verifies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"

namespace brindlemoor::core {

// A refused key text, a failed random source, or a request that is no agent workflow
// request. what() is the fixed message text.
class AuthError : public Error {
public:
    using Error::Error;
};

// Decodes "ed25519:<base64>" to exactly `expected_bytes` bytes. Throws AuthError:
// label + " must use ed25519:<base64> encoding" / " is not valid base64" /
// " must be <N> bytes", checked in that order.
std::string decode_ed25519_key(std::string_view key_text, std::size_t expected_bytes, std::string_view label);

// A new private key text from 32 random bytes. Throws AuthError
// "operating system random source failed: ..." when the random source fails.
std::string generate_ed25519_private_key();

// The public key text of a private key text; the two differ only in the label of their
// failure messages ("agent private key" / "node private key").
std::string agent_ed25519_public_key_from_private_key(std::string_view private_key_text);
std::string node_ed25519_public_key_from_private_key(std::string_view private_key_text);

// Signs `message` with the private key (plain Ed25519) and returns the signature text.
// Throws AuthError (with `label`) only when the key text is refused.
std::string ed25519_signature_text(std::string_view private_key_text, std::string_view label, std::string_view message);

// The canonical form of a request that its signature covers: null members dropped at every
// depth, top-level "node_signature" and "agent_signature" dropped, keys in byte order.
Json signed_request_canonical_value(const Json& request);
// The Digest of the compact text of that canonical value. Never fails.
Digest signed_request_payload_digest(const Json& request);

// The signature block a node or agent places into its request.
struct SignedRequestRecord {
    std::string nonce;
    std::uint64_t issued_at_epoch_seconds = 0;
    std::string signature;

    // {"issued_at_epoch_seconds", "nonce", "signature"}.
    Json to_json() const;

    bool operator==(const SignedRequestRecord&) const = default;
};
struct NodeSignedRequest : SignedRequestRecord {};
struct AgentSignedRequest : SignedRequestRecord {};

// What an agent signature covers besides the payload digest; borrows the caller's values.
struct AgentWorkflowSignatureInput {
    std::string_view tenant;
    const ProjectId& project;
    const AgentId& agent;
    std::string_view kind;
    const ProcessId& process;
    const TaskInstanceId* task_instance = nullptr;
};

// Length-framed messages: each field as "<byte length>:<bytes>\n".
std::string node_request_signature_message(const NodeId& node, std::string_view operation, const Digest& payload_digest,
                                           std::string_view nonce, std::uint64_t issued_at_epoch_seconds);
std::string agent_workflow_signature_message(const AgentWorkflowSignatureInput& input, const Digest& payload_digest,
                                             std::string_view nonce, std::uint64_t issued_at_epoch_seconds);

// Throw AuthError only when the private key text is refused.
NodeSignedRequest sign_node_request(std::string_view private_key_text, const NodeId& node, std::string_view operation,
                                    const Digest& payload_digest, std::string nonce,
                                    std::uint64_t issued_at_epoch_seconds);
AgentSignedRequest sign_agent_workflow_request(std::string_view private_key_text,
                                               const AgentWorkflowSignatureInput& input, const Digest& payload_digest,
                                               std::string nonce, std::uint64_t issued_at_epoch_seconds);

// What an agent's workflow request asks for. Every scope holds a task instance exactly when
// its kind is "launch_task", and its kind is "launch_task" or "start_process".
class AgentWorkflowRequestScope {
public:
    // Throws AuthError when kind and task instance do not fit together. The tenant is not
    // examined here.
    static AgentWorkflowRequestScope make(std::string tenant, ProjectId project, std::string_view kind,
                                          ProcessId process, std::optional<TaskInstanceId> task_instance);

    const std::string& tenant() const { return tenant_; }
    const ProjectId& project() const { return project_; }
    const std::string& kind() const { return kind_; }
    const ProcessId& process() const { return process_; }
    const std::optional<TaskInstanceId>& task_instance() const { return task_instance_; }

    // The signature input for this scope and the acting agent; borrows from both.
    AgentWorkflowSignatureInput signature_input(const AgentId& agent) const;

private:
    AgentWorkflowRequestScope(std::string tenant, ProjectId project, std::string kind, ProcessId process,
                              std::optional<TaskInstanceId> task_instance);
    std::string tenant_;
    ProjectId project_;
    std::string kind_;
    ProcessId process_;
    std::optional<TaskInstanceId> task_instance_;
};

// Reads the scope out of the request payload itself. Throws AuthError with the first
// failing check's message.
AgentWorkflowRequestScope agent_workflow_request_scope_from_payload(const Json& payload);

// The proof that binds the admin token (never sent itself) to one administrative request.
Digest admin_request_proof(std::string_view admin_token, std::string_view operation, std::string_view actor_tenant,
                           std::string_view actor_user, std::string_view target_tenant, std::string_view nonce,
                           std::uint64_t issued_at_epoch_seconds);
Digest admin_request_proof_from_token_digest(const Digest& token_digest, std::string_view operation,
                                             std::string_view actor_tenant, std::string_view actor_user,
                                             std::string_view target_tenant, std::string_view nonce,
                                             std::uint64_t issued_at_epoch_seconds);

}  // namespace brindlemoor::core
