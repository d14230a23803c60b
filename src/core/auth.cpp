/*
 * Turns "ed25519:" key texts into OpenSSL Ed25519 keys, derives public key texts, and signs
 * length-framed messages that bind a node or agent request to its canonical payload digest, nonce
 * and issue time. Every signing or derivation path decodes the seed into a SecretBytes, builds a
 * PkeyPtr from it and lets both wipe or free themselves on return or throw. The payload digest
 * comes from canonical() over the request, so the signature messages cover the request minus its
 * own signature members. Agent scopes are read from the payload, their ids checked, and finally
 * built through AgentWorkflowRequestScope::make, which holds the kind and task instance pairing.
 * Admin proofs hash the token first and combine that digest with the request fields.
 */
#include "core/auth.hpp"

#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64.hpp"

namespace brindlemoor::core {

namespace {

// Every key and signature text begins with this prefix; decode_ed25519_key checks it before any
// base64 is read.
constexpr std::string_view key_prefix = "ed25519:";
// Both the Ed25519 seed and its raw public key are 32 bytes, so one constant sizes decoding,
// derivation and the public key buffer.
constexpr std::size_t ed25519_key_bytes = 32;
// The labels stand in failure messages in place of the key text, so a refused key is never echoed.
constexpr std::string_view agent_key_label = "agent private key";
constexpr std::string_view node_key_label = "node private key";

// Secret bytes that are wiped when they go away.
class SecretBytes {
public:
    explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    // The destructor cleanses the held bytes, so a seed placed here is wiped on every exit,
    // including an AuthError thrown while the key is set up.
    ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    // Copies are deleted so that one object alone holds the secret and wipes it exactly once.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// Deleter for unique_ptr, so the OpenSSL key is freed on every path out of the functions that
// build one.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The key of a decoded 32-byte seed. OpenSSL refuses only when it cannot allocate.
PkeyPtr private_key_from_seed(const SecretBytes& seed) {
    // The default engine (nullptr) is used, and the 32-byte seed is the raw private key.
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) throw AuthError("Ed25519 key setup failed");
    return key;
}

// Decodes the seed, builds the key, reads back the raw public key and frames it like a key text.
// Example: 32 public key bytes encode to 44 base64 characters ending in one "=", so the result is
// 52 characters with the prefix.
std::string public_key_from_private_key(std::string_view private_key_text, std::string_view label) {
    SecretBytes seed(decode_ed25519_key(private_key_text, ed25519_key_bytes, label));
    auto key = private_key_from_seed(seed);
    unsigned char public_key[ed25519_key_bytes];
    std::size_t length = sizeof public_key;
    // A public key of any other length is refused rather than encoded, so every returned text
    // holds exactly 32 bytes.
    if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &length) != 1 || length != sizeof public_key)
        throw AuthError("Ed25519 public key derivation failed");
    return std::string(key_prefix) + base64_encode(std::string_view(reinterpret_cast<const char*>(public_key), length));
}

// Example: the field "abc" appends "3:abc\n". The byte length up front keeps field boundaries
// unambiguous even when a field itself contains ':' or a line break.
void append_field(std::string& message, std::string_view field) {
    message += std::to_string(field.size());
    message += ':';
    message += field;
    message += '\n';
}

// Recurses through objects and arrays; only object members are dropped, so a null inside an array
// stays in place and keeps the array's length and order.
Json canonical(const Json& value, bool top_level) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.value().is_null()) continue;
            // Only the outermost signature members are dropped; the same names nested deeper are
            // kept and covered by the signature.
            if (top_level && (it.key() == "node_signature" || it.key() == "agent_signature")) continue;
            out[it.key()] = canonical(it.value(), false);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(canonical(element, false));
        return out;
    }
    return value;
}

// Takes the oldest queued OpenSSL error, formats it into the fixed buffer (ERR_error_string_n
// truncates and terminates it), then clears the rest of the queue so a later failure does not
// report a stale error.
std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    ERR_clear_error();
    return buffer;
}

// Shared by make and agent_workflow_request_scope_from_payload so both refuse an unknown kind with
// the same text.
std::string workflow_kind_message(std::string_view kind) {
    return "request kind `" + std::string(kind) + "` is not an agent workflow operation";
}

}  // namespace

// substr(0, n) on a shorter text returns the whole text, so a short text compares unequal and is
// refused instead of throwing. The decoded bytes are returned by move; callers wrap them in
// SecretBytes.
std::string decode_ed25519_key(std::string_view key_text, std::size_t expected_bytes, std::string_view label) {
    if (key_text.substr(0, key_prefix.size()) != key_prefix)
        throw AuthError(std::string(label) + " must use ed25519:<base64> encoding");
    auto bytes = base64_decode(key_text.substr(key_prefix.size()));
    if (!bytes) throw AuthError(std::string(label) + " is not valid base64");
    if (bytes->size() != expected_bytes) {
        // Bytes of a wrong length are still secret material, so they are wiped before the
        // exception leaves.
        OPENSSL_cleanse(bytes->data(), bytes->size());
        throw AuthError(std::string(label) + " must be " + std::to_string(expected_bytes) + " bytes");
    }
    return std::move(*bytes);
}

std::string generate_ed25519_private_key() {
    unsigned char seed[ed25519_key_bytes];
    // The seed is cleansed both on failure and after encoding, but the returned text carries the
    // same secret in base64 and is the caller's to guard.
    if (RAND_bytes(seed, sizeof seed) != 1) {
        OPENSSL_cleanse(seed, sizeof seed);
        throw AuthError("operating system random source failed: " + openssl_error_text());
    }
    std::string text =
        std::string(key_prefix) + base64_encode(std::string_view(reinterpret_cast<char*>(seed), sizeof seed));
    OPENSSL_cleanse(seed, sizeof seed);
    return text;
}

std::string agent_ed25519_public_key_from_private_key(std::string_view private_key_text) {
    return public_key_from_private_key(private_key_text, agent_key_label);
}

std::string node_ed25519_public_key_from_private_key(std::string_view private_key_text) {
    return public_key_from_private_key(private_key_text, node_key_label);
}

std::string ed25519_signature_text(std::string_view private_key_text, std::string_view label,
                                   std::string_view message) {
    // Same decoding and key setup as public key derivation, with the caller's label in any failure
    // message.
    SecretBytes seed(decode_ed25519_key(private_key_text, ed25519_key_bytes, label));
    auto key = private_key_from_seed(seed);
    const DigestContext ctx(EVP_MD_CTX_new());
    // An Ed25519 signature is 64 bytes; the length check below refuses anything else. Encoded, 64
    // bytes give 88 characters ending in "==".
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Plain Ed25519 takes the whole message at once, with no digest of its own.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != sizeof signature)
        throw AuthError("Ed25519 signing failed");
    return std::string(key_prefix) + base64_encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

// top_level is true only here, so only this outermost call drops the signature members.
Json signed_request_canonical_value(const Json& request) { return canonical(request, true); }

Digest signed_request_payload_digest(const Json& request) {
    // Hashing the compact text of the canonical value makes the digest independent of member order
    // and white space in the request as received.
    return Digest::sha256(to_compact_json(signed_request_canonical_value(request)));
}

Json SignedRequestRecord::to_json() const {
    Json out = Json::object();
    out["nonce"] = nonce;
    out["issued_at_epoch_seconds"] = issued_at_epoch_seconds;
    out["signature"] = signature;
    return out;
}

std::string node_request_signature_message(const NodeId& node, std::string_view operation, const Digest& payload_digest,
                                           std::string_view nonce, std::uint64_t issued_at_epoch_seconds) {
    std::string message;
    append_field(message, "brindlemoor-node-request-signature:v2");
    append_field(message, node.text());
    append_field(message, operation);
    append_field(message, payload_digest.text());
    append_field(message, nonce);
    append_field(message, std::to_string(issued_at_epoch_seconds));
    return message;
}

std::string agent_workflow_signature_message(const AgentWorkflowSignatureInput& input, const Digest& payload_digest,
                                             std::string_view nonce, std::uint64_t issued_at_epoch_seconds) {
    std::string message;
    append_field(message, "brindlemoor-agent-workflow-signature:v2");
    append_field(message, input.tenant);
    append_field(message, input.project.text());
    append_field(message, input.agent.text());
    append_field(message, input.kind);
    append_field(message, input.process.text());
    // An absent task instance is framed as an empty field "0:\n", which no non-empty instance id
    // can produce.
    append_field(message, input.task_instance ? std::string_view(input.task_instance->text()) : std::string_view());
    append_field(message, payload_digest.text());
    append_field(message, nonce);
    append_field(message, std::to_string(issued_at_epoch_seconds));
    return message;
}

NodeSignedRequest sign_node_request(std::string_view private_key_text, const NodeId& node, std::string_view operation,
                                    const Digest& payload_digest, std::string nonce,
                                    std::uint64_t issued_at_epoch_seconds) {
    // The message is built while `nonce` still holds its value; it is moved into the record only
    // afterwards, since moving first would sign an empty nonce.
    std::string message =
        node_request_signature_message(node, operation, payload_digest, nonce, issued_at_epoch_seconds);
    NodeSignedRequest record;
    record.signature = ed25519_signature_text(private_key_text, node_key_label, message);
    record.nonce = std::move(nonce);
    record.issued_at_epoch_seconds = issued_at_epoch_seconds;
    return record;
}

AgentSignedRequest sign_agent_workflow_request(std::string_view private_key_text,
                                               const AgentWorkflowSignatureInput& input, const Digest& payload_digest,
                                               std::string nonce, std::uint64_t issued_at_epoch_seconds) {
    // Built before `nonce` is moved, for the same reason as in sign_node_request.
    std::string message = agent_workflow_signature_message(input, payload_digest, nonce, issued_at_epoch_seconds);
    AgentSignedRequest record;
    record.signature = ed25519_signature_text(private_key_text, agent_key_label, message);
    record.nonce = std::move(nonce);
    record.issued_at_epoch_seconds = issued_at_epoch_seconds;
    return record;
}

// Private, so make is the only way to build a scope and the kind and task instance pairing always
// holds.
AgentWorkflowRequestScope::AgentWorkflowRequestScope(std::string tenant, ProjectId project, std::string kind,
                                                     ProcessId process, std::optional<TaskInstanceId> task_instance)
    : tenant_(std::move(tenant)),
      project_(std::move(project)),
      kind_(std::move(kind)),
      process_(std::move(process)),
      task_instance_(std::move(task_instance)) {}

AgentWorkflowRequestScope AgentWorkflowRequestScope::make(std::string tenant, ProjectId project, std::string_view kind,
                                                          ProcessId process,
                                                          std::optional<TaskInstanceId> task_instance) {
    // The two pairing checks run before the kind check; an unknown kind passes both and is refused
    // by the third whatever its task instance.
    if (kind == "launch_task" && !task_instance) throw AuthError("launch_task agent scope requires a task instance");
    if (kind == "start_process" && task_instance)
        throw AuthError("start_process agent scope must not contain a task instance");
    if (kind != "launch_task" && kind != "start_process") throw AuthError(workflow_kind_message(kind));
    return AgentWorkflowRequestScope(std::move(tenant), std::move(project), std::string(kind), std::move(process),
                                     std::move(task_instance));
}

// The returned input points at this scope's members and at `agent`, so both must outlive it; the
// task instance pointer is null when the scope has none.
AgentWorkflowSignatureInput AgentWorkflowRequestScope::signature_input(const AgentId& agent) const {
    return AgentWorkflowSignatureInput{tenant_, project_, agent,
                                       kind_,   process_, task_instance_ ? &*task_instance_ : nullptr};
}

// Checks presence of type, tenant and project in that order, then the kind-specific fields, then
// id validity, throwing on the first failure. launch_task reads process and task_instance from the
// nested task_spec object, while start_process reads process from the top level.
AgentWorkflowRequestScope agent_workflow_request_scope_from_payload(const Json& payload) {
    if (!payload.is_object()) throw AuthError("agent workflow request payload must be an object");
    const std::string* type = text_member(payload, "type");
    if (!type) throw AuthError("agent workflow request type is missing");
    const std::string* tenant = text_member(payload, "tenant");
    if (!tenant) throw AuthError("agent workflow tenant is missing");
    const std::string* project = text_member(payload, "project");
    if (!project) throw AuthError("agent workflow project is missing");

    const std::string& kind = *type;
    const std::string* process = nullptr;
    std::optional<TaskInstanceId> task_instance;
    if (kind == "launch_task") {
        auto spec = payload.find("task_spec");
        if (spec == payload.end() || !spec->is_object())
            throw AuthError("launch_task agent scope is missing task_spec");
        process = text_member(*spec, "process");
        if (!process) throw AuthError("launch_task agent scope is missing process");
        const std::string* instance = text_member(*spec, "task_instance");
        if (!instance) throw AuthError("launch_task agent scope is missing task_instance");
        IdParseError error;
        task_instance = TaskInstanceId::try_new(*instance, &error);
        if (!task_instance) throw AuthError("malformed launch_task task instance: " + error.text());
    } else if (kind == "start_process") {
        process = text_member(payload, "process");
        if (!process) throw AuthError("start_process agent scope is missing process");
    } else {
        throw AuthError(workflow_kind_message(kind));
    }

    const std::string& tenant_text = *tenant;
    // The tenant stays a plain string and is checked only against the "TenantId" rules of
    // validate_id.
    if (auto error = validate_id(tenant_text, "TenantId"))
        throw AuthError("malformed agent workflow tenant: " + error->text());
    // One IdParseError is reused; each try_new is followed at once by its own throw, so the
    // message always describes the id that just failed.
    IdParseError error;
    auto project_id = ProjectId::try_new(*project, &error);
    if (!project_id) throw AuthError("malformed agent workflow project: " + error.text());
    auto process_id = ProcessId::try_new(*process, &error);
    if (!process_id) throw AuthError("malformed agent workflow process: " + error.text());

    // The kind branches above already guarantee the pairing, so make only confirms it here.
    return AgentWorkflowRequestScope::make(tenant_text, std::move(*project_id), kind, std::move(*process_id),
                                           std::move(task_instance));
}

Digest admin_request_proof(std::string_view admin_token, std::string_view operation, std::string_view actor_tenant,
                           std::string_view actor_user, std::string_view target_tenant, std::string_view nonce,
                           std::uint64_t issued_at_epoch_seconds) {
    // The token is hashed before it joins the proof, so the same token gives the same proof
    // through either function and the raw token never enters the parts.
    return admin_request_proof_from_token_digest(Digest::sha256(admin_token), operation, actor_tenant, actor_user,
                                                 target_tenant, nonce, issued_at_epoch_seconds);
}

Digest admin_request_proof_from_token_digest(const Digest& token_digest, std::string_view operation,
                                             std::string_view actor_tenant, std::string_view actor_user,
                                             std::string_view target_tenant, std::string_view nonce,
                                             std::uint64_t issued_at_epoch_seconds) {
    // The issue time enters the proof as decimal text, the last of the parts after a versioned
    // tag.
    const std::string issued_at = std::to_string(issued_at_epoch_seconds);
    return Digest::from_parts(std::vector<std::string_view>{"brindlemoor-admin-request-proof:v1", token_digest.text(),
                                                            operation, actor_tenant, actor_user, target_tenant, nonce,
                                                            issued_at});
}

}  // namespace brindlemoor::core
