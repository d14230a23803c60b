// Nodes: enrollment grants, workers that enroll with a grant, nodes that attach with a public
// key and sign their requests, the work sessions of attached nodes' workers, the assignment of
// waiting mains to the workers that poll, their reports, the listing and revocation.

#include "core/auth.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/ids.hpp"
#include "service.hpp"
#include "peer_checks.hpp"

namespace local_services {

namespace core = brindlemoor::core;

// The grant gets two expiries from one ttl: a steady-clock instant that take_grant checks, and
// wall-clock epoch seconds that are only reported; with ttl_seconds 600 and a wall clock of 1000,
// expires_at_epoch_seconds is 1600.
Json Coordinator::create_grant(const Json& payload) {
    const std::optional<std::uint64_t> ttl = core::count_member(payload, "ttl_seconds");
    // A missing, non-numeric, zero or over-3600 ttl is refused before anything is stored.
    if (!ttl || *ttl == 0 || *ttl > 3600) refuse("ttl_seconds must be a whole number from 1 to 3600");
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    // Creating a grant makes its project known even if nobody created it.
    note_project(tenant, project);
    const std::string grant = random_token("grant-");
    const std::uint64_t expires_at = wall_clock_seconds() + *ttl;
    grants_[grant] = Grant{tenant, project, Clock::now() + std::chrono::seconds(*ttl), expires_at};
    return Json{{"type", "node_enrollment_grant_created"},
                {"grant", grant},
                {"ttl_seconds", *ttl},
                {"tenant", tenant},
                {"project", project},
                {"scope", "node:attach"},
                {"expires_at_epoch_seconds", expires_at}};
}

// Marks the grant used, once, for the scope it was made for.
void Coordinator::take_grant(const std::string& text_of_grant, const Json& payload) {
    // Checks run as unknown, used, expired, then scope, and the grant is marked used only after
    // all pass, so a refused attempt leaves it usable.
    auto it = grants_.find(text_of_grant);
    if (it == grants_.end()) refuse("node enrollment grant is not known");
    Grant& grant = it->second;
    if (grant.used) refuse("node enrollment grant was already used");
    // The comparison is strict, so a grant is still accepted at the exact instant it expires.
    if (Clock::now() > grant.expires) refuse("node enrollment grant has expired");
    // The grant binds both tenant and project; a missing member in the payload is refused by text.
    if (grant.tenant != text(payload, "tenant") || grant.project != text(payload, "project")) {
        refuse("node enrollment grant belongs to another tenant or project");
    }
    grant.used = true;
}

// A node id names one node in a scope, however it joined: whatever it held before goes, its old
// token, its worker's token and the key it attached with included.
bool Coordinator::forget_node(const std::string& tenant, const std::string& project, const std::string& node) {
    // attached_ is keyed by scope and node, so it is found directly; enrolled_ is keyed by token,
    // so every entry is scanned. Each removed credential's token also leaves online_, so the node
    // no longer counts as online under it.
    bool removed = false;
    if (auto it = attached_.find(key(tenant, project, node)); it != attached_.end()) {
        online_.erase(it->second.work_token);
        attached_.erase(it);
        removed = true;
    }
    // erase_if returns how many entries went; any count above zero makes the result true.
    removed |= std::erase_if(enrolled_, [&](const auto& entry) {
                   const EnrolledNode& n = entry.second;
                   if (n.node != node || n.tenant != tenant || n.project != project) return false;
                   online_.erase(entry.first);
                   return true;
               }) > 0;
    return removed;
}

// The suspension check and grant use come before the old credentials are forgotten, so a refused
// grant leaves the node's existing token working.
Json Coordinator::enroll_node(const Json& payload) {
    require_not_suspended(text(payload, "tenant"));
    take_grant(text(payload, "grant"), payload);
    forget_node(text(payload, "tenant"), text(payload, "project"), text(payload, "node"));
    const std::string token = random_token("node-");
    // Each enrollment issues a fresh token, which keys the entry and is what worker_of later looks
    // up.
    enrolled_[token] = EnrolledNode{text(payload, "node"), text(payload, "tenant"), text(payload, "project")};
    return Json{{"type", "node_enrolled"}, {"node", text(payload, "node")}, {"node_token", token}};
}

// `node attach`: the node's public key, under the grant it exchanges or as a trusted request.
Json Coordinator::attach_node(const Json& payload, bool with_grant) {
    const std::string& node = text(payload, "node");
    // The id and key are checked before a grant is taken, so a malformed request does not use up
    // the grant.
    if (!core::NodeId::try_new(node)) refuse("node id `" + node + "` is not a valid identifier");
    const std::string& public_key = text(payload, "public_key");
    try {
        // The key is decoded only to check that it is a 32-byte Ed25519 key; the text is what is
        // stored, and a decoding error becomes a refusal.
        core::decode_ed25519_key(public_key, 32, "node public key");
    } catch (const core::AuthError& e) {
        refuse(e.what());
    }
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    require_not_suspended(tenant);
    if (with_grant) take_grant(text(payload, "enrollment_grant"), payload);
    note_project(tenant, project);
    AttachedNode attached;
    attached.node = node;
    attached.tenant = tenant;
    attached.project = project;
    attached.public_key = public_key;
    // This value appears as attached_by in node listings.
    attached.attached_by = with_grant ? "enrollment_grant" : "local_trusted_attach";
    // Forgetting first drops any enrolled token, old work token and old key of the same id; the
    // fresh entry starts with no used nonces and no work session.
    forget_node(tenant, project, node);
    attached_[key(tenant, project, node)] = std::move(attached);
    return Json{{"type", "node_attached"},
                {"node", node},
                {"tenant", tenant},
                {"project", project},
                {"enrollment_exchanged", with_grant}};
}

// The node attached in the request's scope whose signature over `signed_request` verifies for
// `operation`; a nonce is accepted once.
Coordinator::AttachedNode& Coordinator::verified_node(const std::string& operation, const Json& signed_request,
                                                      const Json& carrier) {
    // Identity and scope come from the signed request, the signature block from the carrier; a
    // heartbeat passes one object as both, signed_node the inner request and the outer payload.
    const std::string& node = text(signed_request, "node");
    auto it = attached_.find(key(text(signed_request, "tenant"), text(signed_request, "project"), node));
    if (it == attached_.end()) refuse("not authenticated: node " + node + " is not attached in this scope");
    const Json* block = core::member(carrier, "node_signature");
    if (!block || !block->is_object()) refuse("not authenticated: the node request carries no node_signature");
    const std::optional<std::uint64_t> issued = core::count_member(*block, "issued_at_epoch_seconds");
    if (!issued) refuse("node_signature omitted `issued_at_epoch_seconds`");
    const std::string& nonce = text(*block, "nonce");
    // The message binds node, operation, payload digest, nonce and issued time, so a heartbeat
    // signature cannot open a work session. The id parses because the found node passed
    // NodeId::try_new at attach.
    const std::string message = core::node_request_signature_message(
        core::NodeId::parse(node), operation, core::signed_request_payload_digest(signed_request), nonce, *issued);
    if (!peer_checks::ed25519_verifies(it->second.public_key, message, text(*block, "signature"))) {
        refuse("not authenticated: the node signature of " + node + " does not verify");
    }
    // A nonce is recorded only after its signature verifies, so a bad signature does not consume
    // it; nonces are kept per attached node.
    if (!it->second.nonces.insert(nonce).second) refuse("not authenticated: node signature nonce was already used");
    return it->second;
}

Json Coordinator::node_heartbeat(const Json& payload) {
    AttachedNode& node = verified_node("node_heartbeat", payload, payload);
    // verified_node has already refused a missing block or issued time, so these results are not
    // null. The recorded time is the one the node signed, not the coordinator's clock.
    node.last_heartbeat = *core::count_member(*core::member(payload, "node_signature"), "issued_at_epoch_seconds");
    return Json{{"type", "heartbeat_accepted"}, {"node", node.node}};
}

// A signed request of an attached node: its capability report, or the opening of its worker's
// session, whose token then authenticates the worker's polls and reports like an enrolled one's.
Json Coordinator::signed_node(const Json& payload) {
    const Json* request = core::member(payload, "request");
    if (!request || !request->is_object()) refuse("signed node request omitted its request");
    const std::string& operation = text(*request, "type");
    if (operation != "report_node_capabilities" && operation != "open_node_work_session") {
        refuse("unsupported signed node operation `" + operation + "`");
    }
    // Lookup and verification use the inner request, so the outer node member must agree with it.
    if (text(payload, "node") != text(*request, "node")) refuse("signed node request names two nodes");
    AttachedNode& node = verified_node(operation, *request, payload);
    if (operation == "open_node_work_session") {
        require_not_suspended(node.tenant);
        // Opening a session drops the previous work token from online_ and replaces it, so the old
        // token stops authenticating in worker_of and the node shows offline until its worker
        // polls with the new one.
        online_.erase(node.work_token);
        node.work_token = random_token("node-");
        return Json{{"type", "node_work_session"}, {"node", node.node}, {"node_token", node.work_token}};
    }
    const Json* capabilities = core::member(*request, "capabilities");
    // Each report replaces the capabilities whole; a report without them stores null.
    node.capabilities = capabilities ? *capabilities : Json(nullptr);
    return Json{{"type", "capabilities_recorded"}, {"node", node.node}};
}

// A node is online while its worker's connection, on which it last polled, stays open; the
// member is left out for a node that is not.
Json Coordinator::list_node_descriptors(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    Json list = Json::array();
    // forget_node runs on every attach and enrollment, so within a scope a node id appears in only
    // one of the two loops.
    for (const auto& [id, node] : attached_) {
        if (node.tenant != tenant || node.project != project) continue;
        Json descriptor{{"node", node.node},
                        {"attached_by", node.attached_by},
                        {"public_key", node.public_key},
                        {"capabilities", node.capabilities},
                        {"last_heartbeat_epoch_seconds", node.last_heartbeat}};
        // The member is omitted rather than set to false.
        if (online(tenant, project, node.node)) descriptor["online"] = true;
        list.push_back(std::move(descriptor));
    }
    for (const auto& [token, node] : enrolled_) {
        if (node.tenant != tenant || node.project != project) continue;
        Json descriptor{{"node", node.node}, {"attached_by", "worker_enrollment"}};
        if (online(tenant, project, node.node)) descriptor["online"] = true;
        list.push_back(std::move(descriptor));
    }
    return Json{{"type", "node_descriptors"}, {"descriptors", std::move(list)}};
}

Json Coordinator::revoke_node_credential(const Json& payload) {
    const std::string& node = text(payload, "node");
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    // Only forget_node's result decides the refusal; a main already assigned to the node keeps its
    // assignment, since no process is touched here.
    if (!forget_node(tenant, project, node)) refuse("node " + node + " holds no credential in this scope");
    return Json{{"type", "node_credential_revoked"},
                {"node", node},
                {"descriptor_removed", true},
                {"queued_assignments_removed", 0}};
}

Coordinator::Worker Coordinator::worker_of(const Json& payload) const {
    const std::string& token = text(payload, "node_token");
    // Enrollment tokens are found by direct lookup; attached nodes' work tokens are scanned and
    // compared with same_secret.
    if (auto it = enrolled_.find(token); it != enrolled_.end()) {
        return Worker{it->second.node, it->second.tenant, it->second.project};
    }
    for (const auto& [id, node] : attached_) {
        // Nodes with no open work session have an empty token and are skipped, so an empty
        // node_token cannot match them.
        if (!node.work_token.empty() && peer_checks::same_secret(node.work_token, token)) {
            return Worker{node.node, node.tenant, node.project};
        }
    }
    refuse("not authenticated: unknown node token");
}

bool Coordinator::online(const std::string& tenant, const std::string& project, const std::string& node) const {
    // A node is online when some token in online_ is its enrolled token or the work token of its
    // attached entry in that scope.
    for (const auto& [token, connection] : online_) {
        if (auto it = enrolled_.find(token); it != enrolled_.end()) {
            const EnrolledNode& n = it->second;
            if (n.node == node && n.tenant == tenant && n.project == project) return true;
        }
        if (auto it = attached_.find(key(tenant, project, node));
            it != attached_.end() && it->second.work_token == token) {
            return true;
        }
    }
    return false;
}

std::size_t Coordinator::nodes_in(const std::string& tenant, const std::string& project, bool online_only) const {
    std::size_t count = 0;
    for (const auto& [id, node] : attached_) {
        // With online_only false this counts every node credential in the scope; otherwise only
        // those online.
        if (node.tenant == tenant && node.project == project && (!online_only || online(tenant, project, node.node))) {
            ++count;
        }
    }
    for (const auto& [token, node] : enrolled_) {
        if (node.tenant == tenant && node.project == project && (!online_only || online(tenant, project, node.node))) {
            ++count;
        }
    }
    return count;
}

void Coordinator::connection_closed(int connection) {
    // Every token whose last poll came on the closed connection stops counting as online.
    std::erase_if(online_, [&](const auto& entry) { return entry.second == connection; });
}

Json Coordinator::poll_node_assignment(const Json& payload, const Peer& peer) {
    const Worker worker = worker_of(payload);
    require_not_suspended(worker.tenant);
    // The token is marked online on this connection before any work is found, even when the poll
    // gets nothing; a later poll on another connection moves it.
    online_[text(payload, "node_token")] = peer.connection;
    // At most one main is handed out per poll: the first waiting one in the worker's scope in
    // processes_ order.
    for (auto& [id, process] : processes_) {
        if (process.tenant != worker.tenant || process.project != worker.project || !process.main) continue;
        MainTask& main = *process.main;
        if (main.wait_state != "waiting_for_node") continue;
        // Setting assigned with the node's id is what complete_node_task later requires of the
        // report.
        main.wait_state = "assigned";
        main.node = worker.node;
        return Json{{"type", "node_assignment"},
                    {"assignment",
                     {{"process", process.process},
                      {"task_instance", main.task_instance},
                      {"task_spec", main.task_spec},
                      {"wasm_module_base64", main.module_base64}}}};
    }
    // No waiting main yields a null assignment, not a refusal.
    return Json{{"type", "node_assignment"}, {"assignment", nullptr}};
}

// The main's end as the node reports it, and, for a main that completed with output, that
// output as the artifact the launch named.
Json Coordinator::complete_node_task(const Json& payload) {
    const Worker worker = worker_of(payload);
    const Json node_scope{{"tenant", worker.tenant}, {"project", worker.project}};
    Process* process = find(node_scope, text(payload, "process"));
    // The process is looked up in the worker's own scope, and only the node it was assigned to may
    // report it; once reported, its wait_state is no longer assigned, so a second report is
    // refused.
    if (!process || !process->main || process->main->task_instance != text(payload, "task_instance") ||
        process->main->wait_state != "assigned" || process->main->node != worker.node) {
        refuse("task " + text(payload, "task_instance") + " is not assigned to node " + worker.node);
    }
    const std::string& state = text(payload, "terminal_state");
    if (state != "completed" && state != "failed") refuse("terminal_state must be completed or failed");
    std::optional<std::string> output;
    // Output is decoded before any state changes, so invalid base64 leaves the task assigned.
    if (const std::string* encoded = core::text_member(payload, "output_base64")) {
        output = core::base64_decode(*encoded);
        if (!output) refuse("output_base64 is not valid base64");
    }
    process->main->wait_state = state;
    // A process aborted or cancelled meanwhile stays so.
    if (process->active()) process->state = state;
    Json event{{"process", process->process}, {"task", process->main->task_instance},
               {"node", worker.node},         {"terminal_state", state},
               {"environment", nullptr},      {"environment_digest", nullptr},
               {"stdout_truncated", false},   {"stderr_truncated", false}};
    // Only the members the report carries are copied, unchecked, into the event.
    for (const char* member : {"status_code", "stdout_tail", "stderr_tail", "stdout_bytes", "stderr_bytes"}) {
        if (const Json* value = core::member(payload, member)) event[member] = *value;
    }
    Event recorded{key(worker.tenant, worker.project, process->process), std::move(event), ""};
    // An artifact is recorded only for a completed main with output whose launch named a path;
    // output "YWJj" decodes to three bytes, giving artifact_size_bytes 3 and the SHA-256 of those
    // bytes.
    if (state == "completed" && output && !process->main->artifact_path.empty()) {
        recorded.event["artifact_path"] = process->main->artifact_path;
        recorded.event["artifact_digest"] = core::Digest::sha256(*output).text();
        recorded.event["artifact_size_bytes"] = output->size();
        recorded.artifact_bytes = std::move(*output);
    }
    events_.push_back(std::move(recorded));
    return Json{{"type", "task_completion_recorded"}};
}

}  // namespace local_services
