// Who asks and what they may ask: the envelope, the three ways a request is authenticated (a CLI
// session secret in the authenticated wrapper, an agent signature, or trust in a loopback peer),
// and the operations served in a tenant's scope.

#include "service.hpp"

#include <random>

#include "core/auth.hpp"
#include "core/ids.hpp"
#include "peer_checks.hpp"

namespace local_services {

namespace core = brindlemoor::core;

void refuse(std::string message, Json details) { throw Refusal{std::move(message), std::move(details)}; }

std::string key(const std::string& tenant, const std::string& project, const std::string& id) {
    return tenant + "\n" + project + "\n" + id;
}

const std::string& text(const Json& payload, const char* member) {
    const std::string* value = core::text_member(payload, member);
    if (!value) refuse(std::string("request omitted `") + member + "`");
    return *value;
}

std::string random_token(const char* prefix) {
    static std::random_device device;
    std::string token = prefix;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token += hex[device() % 16];
    return token;
}

std::uint64_t wall_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0
               ? 0
               : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

namespace {

// The operations a client asks in a tenant's scope, in the trusted form or inside the
// authenticated wrapper. Node and admin requests authenticate themselves otherwise.
const std::set<std::string> kScopedOperations = {
    "start_process",
    "launch_task",
    "abort_process",
    "cancel_process",
    "list_processes",
    "join_task",
    "list_task_events",
    "restart_task",
    "debug_attach",
    "create_node_enrollment_grant",
    "list_node_descriptors",
    "revoke_node_credential",
    "create_project",
    "select_project",
    "list_projects",
    "quota_status",
    "auth_status",
    "revoke_cli_session",
    "register_agent_public_key",
    "list_agent_public_keys",
    "revoke_agent_public_key",
    "create_artifact_download_link",
    "open_artifact_download_stream",
    "export_artifact_to_node",
};

// The requests whose `project` member names the project they create or select, not the scope.
bool names_its_own_project(const std::string& operation) {
    return operation == "create_project" || operation == "select_project" || operation == "list_projects";
}

bool is_key_operation(const std::string& operation) {
    return operation == "register_agent_public_key" || operation == "list_agent_public_keys" ||
           operation == "revoke_agent_public_key";
}

bool is_restart(const Json& payload) {
    const Json* restart = core::member(payload, "restart");
    return restart && restart->is_boolean() && restart->get<bool>();
}

}  // namespace

Coordinator::Coordinator(Settings settings)
    : settings_(std::move(settings)), started_at_epoch_seconds_(wall_clock_seconds()) {
    if (settings_.session) {
        const SessionSetting& s = *settings_.session;
        sessions_.push_back(CliSession{s.tenant, s.project, s.user, s.secret});
        // A session is issued for a project the coordinator has.
        projects_[key(s.tenant, s.project, "")] = Project{s.project, s.tenant, s.project};
    }
}

Json Coordinator::handle(const Json& envelope, const Peer& peer) {
    const std::string* type = core::text_member(envelope, "type");
    const std::optional<std::uint64_t> version = core::count_member(envelope, "protocol_version");
    const Json* payload = core::member(envelope, "payload");
    if (!type || *type != "coordinator_request" || version != 1u || !payload || !payload->is_object()) {
        refuse("expected a coordinator_request envelope with protocol_version 1");
    }
    const std::string& operation = text(*payload, "type");
    if (operation == "ping") return Json{{"type", "pong"}};
    if (operation == "authenticated") return serve_authenticated(*payload);

    // Node requests: an enrolled worker's by its token, the exchange by its grant, the later ones
    // by the node's signature; a bare attach names nobody, so it is a trusted request.
    if (operation == "enroll_node") return enroll_node(*payload);
    if (operation == "poll_node_assignment") return poll_node_assignment(*payload, peer);
    if (operation == "complete_node_task") return complete_node_task(*payload);
    if (operation == "exchange_node_enrollment_grant") return attach_node(*payload, true);
    if (operation == "node_heartbeat") return node_heartbeat(*payload);
    if (operation == "signed_node") return signed_node(*payload);
    if (operation == "attach_node") {
        require_trusted(peer);
        return attach_node(*payload, false);
    }
    if (operation == "admin_status" || operation == "suspend_tenant") return admin_request(operation, *payload);
    if (operation == "begin_oidc_browser_login" || operation == "poll_oidc_browser_login") {
        refuse(
            "browser sign-in is not available here: this coordinator has no identity provider; use `brindlemoor "
            "auth connect-self-hosted` with a session secret its operator issued");
    }
    if (!kScopedOperations.count(operation)) {
        refuse("this coordinator serves no such operation", Json{{"operation", operation}});
    }
    if (operation == "revoke_cli_session") {
        refuse("not authenticated: a CLI session is revoked only with its own secret, in an authenticated request");
    }
    Caller caller = trusted_caller(*payload, operation, peer);
    return serve_scoped(operation, *payload, std::move(caller));
}

// The wrapper's secret names the session; the session, not the request, says for whom it acts.
Json Coordinator::serve_authenticated(const Json& wrapper) {
    const std::string& secret = text(wrapper, "session_secret");
    CliSession* session = nullptr;
    for (CliSession& candidate : sessions_) {
        if (peer_checks::same_secret(candidate.secret, secret)) session = &candidate;
    }
    if (!session) refuse("not authenticated: the session secret matches no CLI session of this coordinator");
    if (session->revoked) refuse("not authenticated: this CLI session credential has been revoked");
    const Json* request = core::member(wrapper, "request");
    if (!request || !request->is_object()) refuse("authenticated request omitted its request");
    const std::string& operation = text(*request, "type");
    if (!kScopedOperations.count(operation)) {
        refuse("a CLI session does not authenticate this operation", Json{{"operation", operation}});
    }

    Json payload = *request;
    for (const char* member : {"actor_agent", "agent_public_key_fingerprint", "agent_signature"}) payload.erase(member);
    payload["tenant"] = session->tenant;
    if (!names_its_own_project(operation)) payload["project"] = session->project;
    payload[is_key_operation(operation) ? "user" : "actor_user"] = session->user;
    return serve_scoped(operation, std::move(payload),
                        Caller{Json{{"kind", "user"}, {"user", session->user}}, "cli_session", session});
}

// Who acts in a request without a session: the user it names, which only a loopback peer may do
// on a coordinator started with the flag, or an agent whose signature verifies under the key
// registered for it (one without a registered key is held to the loopback rule).
Coordinator::Caller Coordinator::trusted_caller(const Json& payload, const std::string& operation, const Peer& peer) {
    // A restart names no acting user: the process keeps the one that started it.
    if (operation == "start_process" && is_restart(payload)) {
        require_trusted(peer);
        return Caller{nullptr, "local_trusted", nullptr};
    }
    const std::string* user = core::text_member(payload, is_key_operation(operation) ? "user" : "actor_user");
    const std::string* agent = core::text_member(payload, "actor_agent");
    if (!user && !agent) refuse("not authenticated: the request names no acting user");
    if (!user && agent) {
        const Json actor{{"agent", *agent}, {"kind", "agent"}};
        if (agent_signature_verifies(payload)) return Caller{actor, "agent_signature", nullptr};
        require_trusted(peer);
        return Caller{actor, "local_trusted", nullptr};
    }
    require_trusted(peer);
    return Caller{Json{{"kind", "user"}, {"user", *user}}, "local_trusted", nullptr};
}

void Coordinator::require_trusted(const Peer& peer) const {
    if (!settings_.allow_trusted || !peer.loopback) refuse("local trusted requests are not allowed here");
}

// False when no key is registered for the agent in the request's scope; a request that names a
// registered agent must carry its valid signature.
bool Coordinator::agent_signature_verifies(const Json& payload) {
    const std::string* tenant = core::text_member(payload, "tenant");
    const std::string* project = core::text_member(payload, "project");
    const std::string* agent = core::text_member(payload, "actor_agent");
    if (!tenant || !project || !agent) return false;
    auto registered = agent_keys_.find(key(*tenant, *project, *agent));
    if (registered == agent_keys_.end()) return false;
    const std::string* fingerprint = core::text_member(payload, "agent_public_key_fingerprint");
    if (registered->second.revoked) {
        // The agent is as one without a key again, but the revoked key signs nothing.
        if (fingerprint && *fingerprint == registered->second.fingerprint) {
            refuse("not authenticated: the agent key of that fingerprint has been revoked");
        }
        return false;
    }
    const Json* block = core::member(payload, "agent_signature");
    if (!block || !block->is_object()) refuse("not authenticated: the request of a registered agent is not signed");
    if (!fingerprint || *fingerprint != registered->second.fingerprint) {
        refuse("not authenticated: the agent key fingerprint is not that of the key registered for the agent");
    }
    const std::optional<std::uint64_t> issued = core::count_member(*block, "issued_at_epoch_seconds");
    const std::string* nonce = core::text_member(*block, "nonce");
    const std::string* signature = core::text_member(*block, "signature");
    if (!issued || !nonce || !signature) refuse("not authenticated: the agent signature block is incomplete");
    std::string message;
    try {
        const core::AgentWorkflowRequestScope scope = core::agent_workflow_request_scope_from_payload(payload);
        const core::AgentId agent_id = core::AgentId::parse(*agent);
        message = core::agent_workflow_signature_message(scope.signature_input(agent_id),
                                                         core::signed_request_payload_digest(payload), *nonce, *issued);
    } catch (const std::exception&) {
        refuse("not authenticated: the agent request does not name the scope its signature covers");
    }
    if (!peer_checks::ed25519_verifies(registered->second.public_key, message, *signature)) {
        refuse("not authenticated: the agent signature does not verify");
    }
    if (!agent_nonces_.insert(*agent + "\n" + *nonce).second) {
        refuse("not authenticated: the agent signature nonce was already used");
    }
    return true;
}

void Coordinator::require_not_suspended(const std::string& tenant) const {
    if (suspended_.count(tenant)) refuse("the tenant is suspended", Json{{"tenant", tenant}});
}

void Coordinator::note_project(const std::string& tenant, const std::string& project) {
    // Work in a scope nobody created (trusted requests name any scope) makes its project known.
    projects_.try_emplace(key(tenant, project, ""), Project{project, tenant, project});
}

Json Coordinator::serve_scoped(const std::string& operation, Json payload, Caller caller) {
    const std::string& tenant = text(payload, "tenant");
    // A suspended tenant may still ask how its account stands and end its sessions.
    if (operation != "auth_status" && operation != "revoke_cli_session") require_not_suspended(tenant);

    if (operation == "start_process") {
        return is_restart(payload) ? restart_process(payload) : start_process(payload, caller.actor);
    }
    if (operation == "launch_task") return launch_task(payload);
    if (operation == "abort_process") return abort_process(payload);
    if (operation == "cancel_process") return cancel_process(payload);
    if (operation == "list_processes") return list_processes(payload);
    if (operation == "join_task") return join_task(payload);
    if (operation == "list_task_events") return list_task_events(payload);
    if (operation == "restart_task") return restart_task(payload);
    if (operation == "debug_attach") return debug_attach(payload, caller);
    if (operation == "create_node_enrollment_grant") return create_grant(payload);
    if (operation == "list_node_descriptors") return list_node_descriptors(payload);
    if (operation == "revoke_node_credential") return revoke_node_credential(payload);
    if (operation == "create_project") return create_project(payload);
    if (operation == "select_project") return select_project(payload);
    if (operation == "list_projects") return list_projects(payload);
    if (operation == "quota_status") return quota_status(payload);
    if (operation == "auth_status") return auth_status(payload, caller);
    if (operation == "revoke_cli_session") return revoke_cli_session(caller);
    if (operation == "register_agent_public_key") return register_agent_key(payload);
    if (operation == "list_agent_public_keys") return list_agent_keys(payload);
    if (operation == "revoke_agent_public_key") return revoke_agent_key(payload);
    if (operation == "create_artifact_download_link") return create_download_link(payload, caller);
    if (operation == "open_artifact_download_stream") return open_download_stream(payload);
    return export_artifact(payload);
}

}  // namespace local_services
