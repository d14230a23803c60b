// Projects per tenant, the CLI session's own requests, agent keys, the quota posture and the
// administrator's requests.

#include "core/auth.hpp"
#include "core/digest.hpp"
#include "core/ids.hpp"
#include "service.hpp"
#include "peer_checks.hpp"

namespace local_services {

namespace core = brindlemoor::core;

namespace {

// The limits this coordinator holds every project to; each is enforced where it applies.
const Json kLimits = {
    {"active_virtual_processes", 1},
    {"node_enrollment_grant_ttl_seconds", 3600},
    {"request_frame_bytes", 1048576},
};

}  // namespace

// ---- projects ----

namespace {

// The one project form shared by create, select and list replies.
Json project_json(const std::string& id, const std::string& tenant, const std::string& name) {
    return Json{{"id", id}, {"tenant", tenant}, {"name", name}};
}

}  // namespace

// Creating a project that exists links to it: the caller ends up with the project either way.
Json Coordinator::create_project(const Json& payload) {
    const std::string& tenant = text(payload, "tenant");
    const std::string& id = text(payload, "project");
    // The id is checked before the map is touched, so an invalid id never creates an entry.
    if (!core::ProjectId::try_new(id)) refuse("the project id is not a valid identifier", Json{{"project", id}});
    const std::string* name = core::text_member(payload, "name");
    // try_emplace leaves an existing project untouched. Example: create p with name A, then with
    // name B: the second reply is project_exists and still carries name A. Without a name, the id
    // is used as the name.
    auto [it, created] = projects_.try_emplace(key(tenant, id, ""), Project{id, tenant, name ? *name : id});
    return Json{{"type", created ? "project_created" : "project_exists"},
                {"project", project_json(it->second.id, tenant, it->second.name)}};
}

Json Coordinator::select_project(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    const std::string& id = text(payload, "project");
    // Keyed by tenant and id, so the same project id in another tenant is not found here.
    auto it = projects_.find(key(tenant, id, ""));
    if (it == projects_.end())
        refuse("no project of that id in this tenant", Json{{"tenant", tenant}, {"project", id}});
    return Json{{"type", "project_selected"}, {"project", project_json(id, tenant, it->second.name)}};
}

Json Coordinator::list_projects(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    Json list = Json::array();
    // Scans every project and keeps only those whose tenant matches the payload's.
    for (const auto& [id, project] : projects_) {
        if (project.tenant == tenant) list.push_back(project_json(project.id, tenant, project.name));
    }
    return Json{{"type", "project_list"}, {"tenant", tenant}, {"projects", std::move(list)}};
}

// ---- the CLI session ----

Json Coordinator::auth_status(const Json& payload, const Caller& caller) const {
    const std::string& tenant = text(payload, "tenant");
    // The tenant counts as suspended once admin_request has run suspend_tenant for it; the
    // disabled, deleted and manual_review flags are always false here.
    const bool suspended = suspended_.count(tenant) > 0;
    return Json{
        {"type", "auth_status"},
        {"tenant", tenant},
        {"project", text(payload, "project")},
        {"actor", text(payload, "actor_user")},
        // Only a CLI session is an authenticated account; a trusted request is taken on trust.
        {"authenticated", caller.session != nullptr},
        {"credential", caller.via},
        {"account_status", suspended ? "suspended" : "active"},
        {"suspended", suspended},
        {"disabled", false},
        {"deleted", false},
        {"manual_review", false},
        {"sanitized_reason", suspended ? Json("the tenant is suspended by the coordinator's administrator") : Json()},
        {"next_actions",
         suspended ? Json::array({"ask the coordinator's administrator to lift the suspension"}) : Json::array()},
    };
}

Json Coordinator::revoke_cli_session(const Caller& caller) {
    // A caller without a session pointer is refused; the revocation is set through that pointer.
    if (!caller.session) refuse("not authenticated: only a CLI session revokes itself");
    caller.session->revoked = true;
    return Json{{"type", "cli_session_revoked"},
                {"tenant", caller.session->tenant},
                {"project", caller.session->project},
                {"user", caller.session->user}};
}

// ---- agent keys ----

namespace {

Json key_record(const std::string& tenant, const std::string& project, const std::string& agent,
                const std::string& public_key, const std::string& fingerprint, const std::string& registered_by) {
    // Scopes and the two privilege flags are the same for every key; register and list both use
    // this form.
    return Json{{"agent", agent},
                {"tenant", tenant},
                {"project", project},
                {"public_key", public_key},
                {"public_key_fingerprint", fingerprint},
                {"scopes", {"project:read", "project:run"}},
                {"human_account_creation_privilege", false},
                {"browser_interaction_required_each_run", false},
                {"registered_by", registered_by}};
}

}  // namespace

// A key registered again for the same agent replaces the one before.
Json Coordinator::register_agent_key(const Json& payload) {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    const std::string& agent = text(payload, "agent");
    const std::string& public_key = text(payload, "public_key");
    if (!core::AgentId::try_new(agent)) refuse("the agent id is not a valid identifier", Json{{"agent", agent}});
    try {
        // The key must decode as a 32-byte Ed25519 key; an AuthError becomes a refusal carrying
        // its message.
        core::decode_ed25519_key(public_key, 32, "agent public key");
    } catch (const core::AuthError& e) {
        refuse(e.what());
    }
    note_project(tenant, project);
    // operator[] makes the entry when missing, and assigning a new AgentKey then replaces every
    // field of an earlier registration. The fingerprint is the SHA-256 digest of the key text as
    // sent.
    AgentKey& stored = agent_keys_[key(tenant, project, agent)];
    stored = AgentKey{agent, public_key, core::Digest::sha256(public_key).text(), text(payload, "user")};
    return Json{{"type", "agent_public_key_registered"},
                {"record", key_record(tenant, project, agent, public_key, stored.fingerprint, stored.registered_by)}};
}

Json Coordinator::list_agent_keys(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    Json records = Json::array();
    for (const auto& [id, stored] : agent_keys_) {
        // key(tenant, project, "") with an empty agent serves as the prefix of every agent key in
        // that project; revoked keys are left out.
        if (id.rfind(key(tenant, project, ""), 0) != 0 || stored.revoked) continue;
        records.push_back(
            key_record(tenant, project, stored.agent, stored.public_key, stored.fingerprint, stored.registered_by));
    }
    return Json{{"type", "agent_public_keys"}, {"records", std::move(records)}};
}

Json Coordinator::revoke_agent_key(const Json& payload) {
    const std::string& agent = text(payload, "agent");
    auto it = agent_keys_.find(key(text(payload, "tenant"), text(payload, "project"), agent));
    // A revoked key counts as missing, so revoking the same agent a second time is refused.
    if (it == agent_keys_.end() || it->second.revoked) {
        refuse("no public key is registered for that agent in this project", Json{{"agent", agent}});
    }
    const std::string fingerprint = it->second.fingerprint;
    it->second.revoked = true;
    return Json{{"type", "agent_public_key_revoked"},
                {"record", {{"agent", agent}, {"public_key_fingerprint", fingerprint}, {"revoked", true}}}};
}

// ---- quota ----

// Usage is counted from what the coordinator holds since it started; the limits are fixed.
Json Coordinator::quota_status(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    std::size_t active = 0, processes = 0, events = 0, grants = 0;
    // Counts every process of the project, and separately those still active.
    for (const auto& [id, process] : processes_) {
        if (process.tenant != tenant || process.project != project) continue;
        ++processes;
        if (process.active()) ++active;
    }
    for (const Event& event : events_) {
        // Events match when their scope starts with the project's key prefix.
        if (event.scope.rfind(key(tenant, project, ""), 0) == 0) ++events;
    }
    for (const auto& [text_of_grant, grant] : grants_) {
        // A grant counts only while unused and not yet expired at the time of this call, so the
        // count can drop without any request.
        if (grant.tenant == tenant && grant.project == project && !grant.used && Clock::now() <= grant.expires)
            ++grants;
    }
    return Json{{"type", "quota_status"},
                {"tenant", tenant},
                {"project", project},
                {"policy_label", "local stand-in: fixed limits"},
                {"window_started_epoch_seconds", started_at_epoch_seconds_},
                {"window_seconds", nullptr},
                {"usage",
                 {{"active_virtual_processes", active},
                  {"virtual_processes", processes},
                  {"attached_nodes", nodes_in(tenant, project, false)},
                  {"online_nodes", nodes_in(tenant, project, true)},
                  {"open_node_enrollment_grants", grants},
                  {"task_events", events}}},
                {"limits", {{"source", "coordinator"}, {"configured", true}, {"limits", kLimits}}}};
}

// ---- administration ----

// An admin request proves the admin token without carrying it; each nonce is taken once.
Json Coordinator::admin_request(const std::string& operation, const Json& payload) {
    // With no admin token configured, every admin operation is refused before the payload is read.
    if (!settings_.admin_token) {
        refuse("administration is off: this coordinator was started without an admin token (--admin-token-file)");
    }
    const std::string& tenant = text(payload, "tenant");
    const std::string& user = text(payload, "actor_user");
    // Only suspend_tenant acts on another tenant; any other operation acts on the caller's own
    // tenant.
    const std::string& target = operation == "suspend_tenant" ? text(payload, "target_tenant") : tenant;
    const std::string& proof = text(payload, "admin_proof");
    const std::string& nonce = text(payload, "admin_nonce");
    const std::optional<std::uint64_t> issued = core::count_member(payload, "issued_at_epoch_seconds");
    // The issue time is required because it is one of the inputs to the proof.
    if (!issued) refuse("request omitted `issued_at_epoch_seconds`");
    // The proof binds the token to operation, tenant, user, target, nonce and issue time, so a
    // proof made for one operation or target does not verify for another.
    const std::string expected =
        core::admin_request_proof(*settings_.admin_token, operation, tenant, user, target, nonce, *issued).text();
    if (!peer_checks::same_secret(expected, proof)) refuse("not authenticated: the admin request proof does not verify");
    // The nonce is recorded only after the proof verifies, so a wrong proof does not use up a
    // nonce, while a repeated valid request is refused.
    if (!admin_nonces_.insert(nonce).second) refuse("not authenticated: the admin request nonce was already used");

    if (operation == "suspend_tenant") {
        suspended_.insert(target);
        return Json{{"type", "tenant_suspended"}, {"tenant", target}, {"suspended_by", user}};
    }
    // Every operation other than suspend_tenant gets this status report for the caller's tenant,
    // counting its active processes and unrevoked CLI sessions.
    std::size_t active = 0, sessions = 0;
    for (const auto& [id, process] : processes_) {
        if (process.tenant == tenant && process.active()) ++active;
    }
    for (const CliSession& session : sessions_) {
        if (session.tenant == tenant && !session.revoked) ++sessions;
    }
    return Json{{"type", "admin_status"},
                {"tenant", tenant},
                {"suspended", suspended_.count(tenant) > 0},
                {"active_virtual_processes", active},
                {"cli_sessions", sessions},
                {"trusted_loopback_requests", settings_.allow_trusted}};
}

}  // namespace local_services
