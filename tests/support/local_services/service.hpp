#pragma once
// What the stand-in coordinator remembers and how it answers one request. Everything lives in
// memory for as long as the program runs: projects per tenant, the CLI sessions it was given,
// the agent keys registered with it, the virtual processes with their launch attempts, each
// launched main's wait state and the task events (with the output artifact a main reported),
// the node enrollment grants, the nodes that enrolled with a grant or attached with a public
// key, the download links it issued and the suspended tenants.
//
// It checks what a coordinator would: trusted requests only with the flag and only from a
// loopback peer; a CLI session secret (and refuses it once revoked); agent signatures against
// the key registered for that agent; admin request proofs against the admin token; node tokens
// and node signatures (each nonce once); grant expiry and single use; the module's digest
// against the task specification; the launch attempt of an abort that names one; one active
// process per project; and no work for a suspended tenant. A refusal's message names no id the
// request carried: ids go to members of the error reply, so that no chosen name changes how the
// client classifies the refusal.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace local_services {

using Json = brindlemoor::core::Json;
using Clock = std::chrono::steady_clock;

// A refused request: the error reply's message and the members beside it.
struct Refusal {
    std::string message;
    Json details = Json::object();
};
[[noreturn]] void refuse(std::string message, Json details = Json::object());

// A CLI session the operator issued, for one tenant, project and user.
struct SessionSetting {
    std::string tenant, project, user, secret;
};

struct Settings {
    bool allow_trusted = false;
    bool hold_placement = false;
    std::optional<SessionSetting> session;
    std::optional<std::string> admin_token;
};

// Where a request came from: its connection (a worker is online while its connection is open)
// and whether the peer is on a loopback address.
struct Peer {
    int connection = -1;
    bool loopback = false;
};

class Coordinator {
public:
    explicit Coordinator(Settings settings);

    // The reply to one request envelope; throws Refusal for a request it refuses.
    Json handle(const Json& envelope, const Peer& peer);
    // The connection is gone: the workers that polled over it are no longer online.
    void connection_closed(int connection);

private:
    // ---- who asks ----
    struct CliSession {
        std::string tenant, project, user, secret;
        bool revoked = false;
    };
    // The acting principal of a request the coordinator accepted.
    struct Caller {
        Json actor;       // {"kind": "user", "user": ...} or {"agent": ..., "kind": "agent"}
        std::string via;  // "local_trusted", "cli_session" or "agent_signature"
        CliSession* session = nullptr;
    };

    Json serve_authenticated(const Json& wrapper);
    Json serve_scoped(const std::string& operation, Json payload, Caller caller);
    Caller trusted_caller(const Json& payload, const std::string& operation, const Peer& peer);
    void require_trusted(const Peer& peer) const;
    bool agent_signature_verifies(const Json& payload);
    void require_not_suspended(const std::string& tenant) const;
    void note_project(const std::string& tenant, const std::string& project);

    // ---- accounts: projects, sessions, agent keys, quota, administration ----
    struct Project {
        std::string id, tenant, name;
    };
    struct AgentKey {
        std::string agent, public_key, fingerprint, registered_by;
        bool revoked = false;  // kept so that a request signed with it is refused as revoked
    };
    Json create_project(const Json& payload);
    Json select_project(const Json& payload) const;
    Json list_projects(const Json& payload) const;
    Json auth_status(const Json& payload, const Caller& caller) const;
    Json revoke_cli_session(const Caller& caller);
    Json register_agent_key(const Json& payload);
    Json list_agent_keys(const Json& payload) const;
    Json revoke_agent_key(const Json& payload);
    Json quota_status(const Json& payload) const;
    Json admin_request(const std::string& operation, const Json& payload);

    // ---- workflow: processes, their mains, their events ----
    struct MainTask {
        std::string task_instance;
        Json task_spec;
        std::string module_base64;
        std::string artifact_path;  // where the main's output goes, "" when the launch named none
        std::string wait_state;     // "launching", "waiting_for_node", "assigned", "completed", "failed", "cancelled"
        std::string node;
    };
    struct Process {
        std::string tenant, project, process, launch_attempt;
        Json actor;
        std::uint64_t epoch = 0;
        std::string state;  // "started", "running", "completed", "failed", "aborted", "cancelled"
        std::optional<MainTask> main;

        bool active() const { return state == "started" || state == "running"; }
    };
    struct Event {
        std::string scope;  // key(tenant, project, process)
        Json event;
        std::string artifact_bytes;  // the output the node reported, when the event names an artifact
    };
    Process* find(const Json& payload, const std::string& process);
    Process& existing(const Json& payload, const std::string& process);
    Json start_process(const Json& payload, const Json& actor);
    Json restart_process(const Json& payload);
    Json launch_task(const Json& payload);
    Json abort_process(const Json& payload);
    Json cancel_process(const Json& payload);
    Json list_processes(const Json& payload) const;
    Json join_task(const Json& payload);
    Json list_task_events(const Json& payload) const;
    Json restart_task(const Json& payload);
    Json debug_attach(const Json& payload, const Caller& caller);

    // ---- artifacts: the outputs the nodes reported ----
    struct DownloadLink {
        std::string tenant, project, artifact;
        std::uint64_t max_bytes = 0;
        std::size_t position = 0;
        Clock::time_point expires;
    };
    const Event* artifact_event(const Json& payload, const std::string& artifact) const;
    Json create_download_link(const Json& payload, const Caller& caller);
    Json open_download_stream(const Json& payload);
    Json export_artifact(const Json& payload);

    // ---- nodes: grants, enrolled workers, attached nodes and their work ----
    struct Grant {
        std::string tenant, project;
        Clock::time_point expires;
        std::uint64_t expires_at_epoch_seconds = 0;
        bool used = false;
    };
    // A node that enrolled with a grant: its token authenticates its polls and reports.
    struct EnrolledNode {
        std::string node, tenant, project;
    };
    // A node that attached itself with its public key (`node attach`); its later requests are
    // signed with the matching private key, and a work session gives its worker a token.
    struct AttachedNode {
        std::string node, tenant, project, public_key;
        std::string attached_by;  // "enrollment_grant" or "local_trusted_attach"
        Json capabilities = nullptr;
        Json last_heartbeat = nullptr;  // issue time of the last verified heartbeat
        std::string work_token;         // of its worker's session, "" before one
        std::set<std::string> nonces;   // of every verified signature
    };
    // Whom a node token belongs to.
    struct Worker {
        std::string node, tenant, project;
    };
    Json create_grant(const Json& payload);
    void take_grant(const std::string& grant, const Json& payload);
    bool forget_node(const std::string& tenant, const std::string& project, const std::string& node);
    Json enroll_node(const Json& payload);
    Json attach_node(const Json& payload, bool with_grant);
    AttachedNode& verified_node(const std::string& operation, const Json& signed_request, const Json& carrier);
    Json node_heartbeat(const Json& payload);
    Json signed_node(const Json& payload);
    Json list_node_descriptors(const Json& payload) const;
    Json revoke_node_credential(const Json& payload);
    Worker worker_of(const Json& payload) const;
    bool online(const std::string& tenant, const std::string& project, const std::string& node) const;
    Json poll_node_assignment(const Json& payload, const Peer& peer);
    Json complete_node_task(const Json& payload);
    std::size_t nodes_in(const std::string& tenant, const std::string& project, bool online_only) const;

    Settings settings_;
    std::uint64_t started_at_epoch_seconds_ = 0;
    std::uint64_t epoch_ = 0;
    std::vector<CliSession> sessions_;
    std::map<std::string, Project> projects_;     // by key(tenant, id, "")
    std::map<std::string, AgentKey> agent_keys_;  // by key(tenant, project, agent)
    std::set<std::string> agent_nonces_;
    std::set<std::string> admin_nonces_;
    std::set<std::string> suspended_;
    std::map<std::string, Process> processes_;
    std::vector<Event> events_;
    std::map<std::string, DownloadLink> links_;  // by scoped token digest
    std::map<std::string, Grant> grants_;
    std::map<std::string, EnrolledNode> enrolled_;  // by node token
    std::map<std::string, AttachedNode> attached_;  // by key(tenant, project, node)
    std::map<std::string, int> online_;             // node token -> the connection its worker polls on
};

// tenant, project and a third part (a process, node or agent id) as one map key.
std::string key(const std::string& tenant, const std::string& project, const std::string& id);
// A member of the request that must be text.
const std::string& text(const Json& payload, const char* member);
// A fresh unguessable token text.
std::string random_token(const char* prefix);
// Seconds since the Unix epoch by the wall clock.
std::uint64_t wall_clock_seconds();

}  // namespace local_services
