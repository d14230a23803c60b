// brindlemoor-coordinator --listen HOST:PORT [--allow-local-trusted-loopback] | --version
//
// A stand-in for the local coordinator that `run --local` starts. It binds first, prints one
// ready line ({"listen": "HOST:PORT"}) on standard output, then serves JSON lines over TCP
// to any number of connections at once (one poll loop, one request and one reply per line),
// keeping in memory the processes with their launch attempts, the node enrollment grants,
// the enrolled worker nodes and the nodes attached with a public key (one record per node id
// in a scope: a node that enrolls or attaches again replaces its record), each launched main's
// wait state and the task events. It runs no Wasm: its node reports the outcome.
//
// It checks what a coordinator would: trusted requests only with the flag and only from a
// loopback peer, the module's digest against the task specification, the launch attempt of
// an abort that names one, one active process per scope, grant expiry and single use, node
// tokens, and the signature of every signed node request (against the key the node attached
// with, each nonce once).
//
// Test switch: BRINDLEMOOR_TEST_COORDINATOR_HOLD_PLACEMENT (any value) keeps every launched
// main "launching", never waiting for a node.

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/auth.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "record.hpp"

namespace {

using brindlemoor::core::Json;
namespace core = brindlemoor::core;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxFrameBytes = 1048576;

struct Failure {
    std::string message;
};

[[noreturn]] void refuse(std::string message) { throw Failure{std::move(message)}; }

const std::string& text(const Json& payload, const char* key) {
    const std::string* value = core::text_member(payload, key);
    if (!value) refuse(std::string("request omitted `") + key + "`");
    return *value;
}

std::string random_token(const char* prefix) {
    static std::random_device device;
    std::string token = prefix;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token += hex[device() % 16];
    return token;
}

// ---- what the coordinator remembers ----

struct MainTask {
    std::string task_instance;
    Json task_spec;
    std::string module_base64;
    std::string wait_state;  // "launching", "waiting_for_node", "assigned", "completed", "failed"
    std::string node;
};

struct Process {
    std::string tenant, project, process, launch_attempt;
    Json actor;
    std::uint64_t epoch = 0;
    std::string state;  // "started", "running", "completed", "failed", "aborted"
    std::optional<MainTask> main;

    bool active() const { return state == "started" || state == "running"; }
};

struct Grant {
    std::string tenant, project;
    Clock::time_point expires;
    bool used = false;
};

struct Node {
    std::string node, tenant, project;
};

// A node that attached itself with its public key (`node attach`); its later requests are
// signed with the matching private key.
struct AttachedNode {
    std::string node, tenant, project, public_key;
    std::string attached_by;  // "enrollment_grant" or "local_trusted_attach"
    Json capabilities = nullptr;
    Json last_heartbeat = nullptr;  // issue time of the last verified heartbeat
    std::set<std::string> nonces;   // of every verified signature
};

bool ed25519_verifies(const std::string& public_key_text, const std::string& message,
                      const std::string& signature_text) {
    std::string key, signature;
    try {
        key = core::decode_ed25519_key(public_key_text, 32, "node public key");
        signature = core::decode_ed25519_key(signature_text, 64, "node signature");
    } catch (const core::AuthError&) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return pkey && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

class Coordinator {
public:
    Coordinator(bool allow_trusted, bool hold_placement)
        : allow_trusted_(allow_trusted), hold_placement_(hold_placement) {}

    Json handle(const Json& envelope, bool loopback_peer) {
        const std::string* type = core::text_member(envelope, "type");
        const std::optional<std::uint64_t> version = core::count_member(envelope, "protocol_version");
        const Json* payload = core::member(envelope, "payload");
        if (!type || *type != "coordinator_request" || version != 1u || !payload || !payload->is_object()) {
            refuse("expected a coordinator_request envelope with protocol_version 1");
        }
        const std::string& operation = text(*payload, "type");
        if (operation == "authenticated") {
            refuse("not authenticated: this local coordinator holds no CLI sessions; send loopback trusted requests");
        }
        if (operation == "ping") return Json{{"type", "pong"}};
        if (operation == "enroll_node") return enroll_node(*payload);
        if (operation == "poll_node_assignment") return poll_node_assignment(*payload);
        if (operation == "complete_node_task") return complete_node_task(*payload);
        // Node requests: the exchange is authenticated by its grant, the later ones by the
        // node's signature; a bare attach names nobody, so it is a trusted request.
        if (operation == "exchange_node_enrollment_grant") return attach_node(*payload, true);
        if (operation == "node_heartbeat") return node_heartbeat(*payload);
        if (operation == "signed_node") return signed_node(*payload);
        if (operation == "attach_node") {
            trusted(loopback_peer);
            return attach_node(*payload, false);
        }
        // A restart names no acting user: the process keeps the one that started it.
        if (operation == "start_process" && is_restart(*payload)) {
            trusted(loopback_peer);
            return restart_process(*payload);
        }

        const Json actor = acting(*payload, loopback_peer);
        if (operation == "start_process") return start_process(*payload, actor);
        if (operation == "launch_task") return launch_task(*payload);
        if (operation == "abort_process") return abort_process(*payload);
        if (operation == "cancel_process") return cancel_process(*payload);
        if (operation == "list_processes") return list_processes(*payload);
        if (operation == "create_node_enrollment_grant") return create_grant(*payload);
        if (operation == "list_node_descriptors") return list_node_descriptors(*payload);
        if (operation == "revoke_node_credential") return revoke_node_credential(*payload);
        if (operation == "join_task") return join_task(*payload);
        if (operation == "list_task_events") return list_task_events(*payload);
        refuse("unsupported operation `" + operation + "`");
    }

private:
    // Who acts: the user of a trusted request, or an agent (which has no key registered here,
    // so it is held to the same loopback rule).
    Json acting(const Json& payload, bool loopback_peer) const {
        const std::string* user = core::text_member(payload, "actor_user");
        const std::string* agent = core::text_member(payload, "actor_agent");
        if (!user && !agent) refuse("not authenticated: the request names no acting user");
        trusted(loopback_peer);
        return user ? Json{{"kind", "user"}, {"user", *user}} : Json{{"agent", *agent}, {"kind", "agent"}};
    }

    void trusted(bool loopback_peer) const {
        if (!allow_trusted_ || !loopback_peer) refuse("local trusted requests are not allowed here");
    }

    static bool is_restart(const Json& payload) {
        const Json* restart = core::member(payload, "restart");
        return restart && restart->is_boolean() && restart->get<bool>();
    }

    static std::string key(const std::string& tenant, const std::string& project, const std::string& process) {
        return tenant + "\n" + project + "\n" + process;
    }

    Process* find(const Json& payload, const std::string& process) {
        auto it = processes_.find(key(text(payload, "tenant"), text(payload, "project"), process));
        return it == processes_.end() ? nullptr : &it->second;
    }

    Json start_process(const Json& payload, const Json& actor) {
        const std::string& process = text(payload, "process");
        const std::string& attempt = text(payload, "launch_attempt");
        Process* existing = find(payload, process);
        if (existing && existing->active()) {
            refuse("tenant `" + existing->tenant + "` project `" + existing->project +
                   "` already has active virtual process " + process);
        }
        Process record{text(payload, "tenant"),
                       text(payload, "project"),
                       process,
                       attempt,
                       actor,
                       ++epoch_,
                       "started",
                       std::nullopt};
        processes_[key(record.tenant, record.project, process)] = record;
        return Json{{"type", "process_started"},
                    {"process", process},
                    {"launch_attempt", attempt},
                    {"epoch", record.epoch},
                    {"actor", actor}};
    }

    Json launch_task(const Json& payload) {
        const Json* spec = core::member(payload, "task_spec");
        if (!spec || !spec->is_object()) refuse("launch request omitted its task specification");
        if (text(*spec, "tenant") != text(payload, "tenant") || text(*spec, "project") != text(payload, "project")) {
            refuse("task specification names another tenant or project than the request");
        }
        Process* process = find(payload, text(*spec, "process"));
        if (!process || !process->active()) refuse("task launch requires an active virtual process");
        if (process->main) refuse("virtual process " + process->process + " already has a main task");

        const std::string& encoded = text(payload, "wasm_module_base64");
        const auto module = core::base64_decode(encoded);
        if (!module) refuse("wasm_module_base64 is not valid base64");
        const std::string digest = core::Digest::sha256(*module).text();
        if (digest != text(*spec, "bundle_digest")) {
            refuse("module digest " + digest + " does not match the task specification's bundle digest " +
                   text(*spec, "bundle_digest"));
        }
        const std::string& task = text(*spec, "task_instance");
        process->main = MainTask{task, *spec, encoded, hold_placement_ ? "launching" : "waiting_for_node", ""};
        process->state = "running";
        return Json{{"type", "main_launched"},
                    {"process", process->process},
                    {"task_instance", task},
                    {"main_wait_state", process->main->wait_state}};
    }

    // A rollback names its launch attempt and aborts only the process that attempt started;
    // `process abort` names none and aborts whatever holds the process slot.
    Json abort_process(const Json& payload) {
        Process* process = find(payload, text(payload, "process"));
        if (!process || !process->active()) refuse("process abort requires an active virtual process");
        if (core::member(payload, "launch_attempt")) {
            const std::string& attempt = text(payload, "launch_attempt");
            if (attempt != process->launch_attempt) {
                refuse("launch attempt " + attempt + " does not own virtual process " + process->process);
            }
        }
        process->state = "aborted";
        return Json{
            {"type", "process_aborted"}, {"process", process->process}, {"launch_attempt", process->launch_attempt}};
    }

    Json cancel_process(const Json& payload) {
        Process* process = find(payload, text(payload, "process"));
        if (!process || !process->active()) refuse("process cancel requires an active virtual process");
        process->state = "cancelled";
        if (process->main && process->main->wait_state != "completed" && process->main->wait_state != "failed") {
            process->main->wait_state = "cancelled";
        }
        return Json{{"type", "process_cancellation_requested"}, {"process", process->process}};
    }

    // Starts an ended process again: its main waits for a node afresh, its old events go.
    Json restart_process(const Json& payload) {
        const std::string& name = text(payload, "process");
        Process* process = find(payload, name);
        if (!process) refuse("no virtual process " + name + " to restart");
        if (process->active()) {
            refuse("tenant `" + process->tenant + "` project `" + process->project +
                   "` already has active virtual process " + name);
        }
        process->epoch = ++epoch_;
        process->launch_attempt.clear();
        process->state = process->main ? "running" : "started";
        if (process->main) {
            process->main->wait_state = hold_placement_ ? "launching" : "waiting_for_node";
            process->main->node.clear();
        }
        const std::string scope = key(process->tenant, process->project, name);
        std::erase_if(events_, [&](const auto& event) { return event.first == scope; });
        return Json{{"type", "process_started"},
                    {"process", name},
                    {"restart", true},
                    {"epoch", process->epoch},
                    {"actor", process->actor}};
    }

    Json list_processes(const Json& payload) const {
        const std::string& tenant = text(payload, "tenant");
        const std::string& project = text(payload, "project");
        Json list = Json::array();
        for (const auto& [id, process] : processes_) {
            if (process.tenant != tenant || process.project != project) continue;
            list.push_back(Json{{"process", process.process},
                                {"state", process.state},
                                {"launch_attempt", process.launch_attempt},
                                {"epoch", process.epoch},
                                {"main_task", process.main ? Json(process.main->task_instance) : Json(nullptr)},
                                {"main_wait_state", process.main ? Json(process.main->wait_state) : Json(nullptr)}});
        }
        return Json{{"type", "process_list"}, {"processes", std::move(list)}};
    }

    Json create_grant(const Json& payload) {
        const std::optional<std::uint64_t> ttl = core::count_member(payload, "ttl_seconds");
        if (!ttl || *ttl == 0 || *ttl > 3600) refuse("ttl_seconds must be a whole number from 1 to 3600");
        const std::string grant = random_token("grant-");
        grants_[grant] =
            Grant{text(payload, "tenant"), text(payload, "project"), Clock::now() + std::chrono::seconds(*ttl)};
        return Json{{"type", "node_enrollment_grant_created"},
                    {"grant", grant},
                    {"ttl_seconds", *ttl},
                    {"tenant", text(payload, "tenant")},
                    {"project", text(payload, "project")}};
    }

    // Marks the grant used, once, for the scope it was made for.
    void take_grant(const std::string& text_of_grant, const Json& payload) {
        auto it = grants_.find(text_of_grant);
        if (it == grants_.end()) refuse("node enrollment grant is not known");
        Grant& grant = it->second;
        if (grant.used) refuse("node enrollment grant was already used");
        if (Clock::now() > grant.expires) refuse("node enrollment grant has expired");
        if (grant.tenant != text(payload, "tenant") || grant.project != text(payload, "project")) {
            refuse("node enrollment grant belongs to another tenant or project");
        }
        grant.used = true;
    }

    // A node id names one node in a scope, however it joined: whatever it held before goes,
    // its old token and the key it attached with included.
    bool forget_node(const std::string& tenant, const std::string& project, const std::string& node) {
        bool removed = attached_.erase(key(tenant, project, node)) > 0;
        removed |=
            std::erase_if(nodes_, [&](const auto& entry) {
                return entry.second.node == node && entry.second.tenant == tenant && entry.second.project == project;
            }) > 0;
        return removed;
    }

    Json enroll_node(const Json& payload) {
        take_grant(text(payload, "grant"), payload);
        forget_node(text(payload, "tenant"), text(payload, "project"), text(payload, "node"));
        const std::string token = random_token("node-");
        nodes_[token] = Node{text(payload, "node"), text(payload, "tenant"), text(payload, "project")};
        return Json{{"type", "node_enrolled"}, {"node", text(payload, "node")}, {"node_token", token}};
    }

    // `node attach`: the node's public key, under the grant it exchanges or as a trusted request.
    Json attach_node(const Json& payload, bool with_grant) {
        const std::string& node = text(payload, "node");
        if (!core::NodeId::try_new(node)) refuse("node id `" + node + "` is not a valid identifier");
        const std::string& public_key = text(payload, "public_key");
        try {
            core::decode_ed25519_key(public_key, 32, "node public key");
        } catch (const core::AuthError& e) {
            refuse(e.what());
        }
        if (with_grant) take_grant(text(payload, "enrollment_grant"), payload);
        const std::string& tenant = text(payload, "tenant");
        const std::string& project = text(payload, "project");
        AttachedNode attached;
        attached.node = node;
        attached.tenant = tenant;
        attached.project = project;
        attached.public_key = public_key;
        attached.attached_by = with_grant ? "enrollment_grant" : "local_trusted_attach";
        forget_node(tenant, project, node);
        attached_[key(tenant, project, node)] = std::move(attached);
        return Json{{"type", "node_attached"},
                    {"node", node},
                    {"tenant", tenant},
                    {"project", project},
                    {"enrollment_exchanged", with_grant}};
    }

    // The node attached in the request's scope whose signature over `signed` verifies for
    // `operation`; a nonce is accepted once.
    AttachedNode& verified_node(const std::string& operation, const Json& signed_request, const Json& carrier) {
        const std::string& node = text(signed_request, "node");
        auto it = attached_.find(key(text(signed_request, "tenant"), text(signed_request, "project"), node));
        if (it == attached_.end()) refuse("not authenticated: node " + node + " is not attached in this scope");
        const Json* block = core::member(carrier, "node_signature");
        if (!block || !block->is_object()) refuse("not authenticated: the node request carries no node_signature");
        const std::optional<std::uint64_t> issued = core::count_member(*block, "issued_at_epoch_seconds");
        if (!issued) refuse("node_signature omitted `issued_at_epoch_seconds`");
        const std::string& nonce = text(*block, "nonce");
        const std::string message = core::node_request_signature_message(
            core::NodeId::parse(node), operation, core::signed_request_payload_digest(signed_request), nonce, *issued);
        if (!ed25519_verifies(it->second.public_key, message, text(*block, "signature"))) {
            refuse("not authenticated: the node signature of " + node + " does not verify");
        }
        if (!it->second.nonces.insert(nonce).second) refuse("not authenticated: node signature nonce was already used");
        return it->second;
    }

    Json node_heartbeat(const Json& payload) {
        AttachedNode& node = verified_node("node_heartbeat", payload, payload);
        node.last_heartbeat = *core::count_member(*core::member(payload, "node_signature"), "issued_at_epoch_seconds");
        return Json{{"type", "heartbeat_accepted"}, {"node", node.node}};
    }

    Json signed_node(const Json& payload) {
        const Json* request = core::member(payload, "request");
        if (!request || !request->is_object()) refuse("signed node request omitted its request");
        const std::string& operation = text(*request, "type");
        if (operation != "report_node_capabilities") refuse("unsupported signed node operation `" + operation + "`");
        if (text(payload, "node") != text(*request, "node")) refuse("signed node request names two nodes");
        AttachedNode& node = verified_node(operation, *request, payload);
        const Json* capabilities = core::member(*request, "capabilities");
        node.capabilities = capabilities ? *capabilities : Json(nullptr);
        return Json{{"type", "capabilities_recorded"}, {"node", node.node}};
    }

    Json list_node_descriptors(const Json& payload) const {
        const std::string& tenant = text(payload, "tenant");
        const std::string& project = text(payload, "project");
        Json list = Json::array();
        for (const auto& [id, node] : attached_) {
            if (node.tenant != tenant || node.project != project) continue;
            list.push_back(Json{{"node", node.node},
                                {"attached_by", node.attached_by},
                                {"public_key", node.public_key},
                                {"capabilities", node.capabilities},
                                {"last_heartbeat_epoch_seconds", node.last_heartbeat}});
        }
        for (const auto& [token, node] : nodes_) {
            if (node.tenant != tenant || node.project != project) continue;
            list.push_back(Json{{"node", node.node}, {"attached_by", "worker_enrollment"}});
        }
        return Json{{"type", "node_descriptors"}, {"descriptors", std::move(list)}};
    }

    Json revoke_node_credential(const Json& payload) {
        const std::string& node = text(payload, "node");
        const std::string& tenant = text(payload, "tenant");
        const std::string& project = text(payload, "project");
        if (!forget_node(tenant, project, node)) refuse("node " + node + " holds no credential in this scope");
        return Json{{"type", "node_credential_revoked"},
                    {"node", node},
                    {"descriptor_removed", true},
                    {"queued_assignments_removed", 0}};
    }

    const Node& node_of(const Json& payload) const {
        auto it = nodes_.find(text(payload, "node_token"));
        if (it == nodes_.end()) refuse("not authenticated: unknown node token");
        return it->second;
    }

    Json poll_node_assignment(const Json& payload) {
        const Node& node = node_of(payload);
        for (auto& [id, process] : processes_) {
            if (process.tenant != node.tenant || process.project != node.project || !process.main) continue;
            MainTask& main = *process.main;
            if (main.wait_state != "waiting_for_node") continue;
            main.wait_state = "assigned";
            main.node = node.node;
            return Json{{"type", "node_assignment"},
                        {"assignment",
                         {{"process", process.process},
                          {"task_instance", main.task_instance},
                          {"task_spec", main.task_spec},
                          {"wasm_module_base64", main.module_base64}}}};
        }
        return Json{{"type", "node_assignment"}, {"assignment", nullptr}};
    }

    Json complete_node_task(const Json& payload) {
        const Node& node = node_of(payload);
        const Json node_scope{{"tenant", node.tenant}, {"project", node.project}};
        Process* process = find(node_scope, text(payload, "process"));
        if (!process || !process->main || process->main->task_instance != text(payload, "task_instance") ||
            process->main->wait_state != "assigned" || process->main->node != node.node) {
            refuse("task " + text(payload, "task_instance") + " is not assigned to node " + node.node);
        }
        const std::string& state = text(payload, "terminal_state");
        if (state != "completed" && state != "failed") refuse("terminal_state must be completed or failed");
        process->main->wait_state = state;
        // A process aborted or cancelled meanwhile stays so.
        if (process->active()) process->state = state;
        Json event{{"process", process->process}, {"task", process->main->task_instance},
                   {"node", node.node},           {"terminal_state", state},
                   {"environment", nullptr},      {"environment_digest", nullptr},
                   {"stdout_truncated", false},   {"stderr_truncated", false}};
        for (const char* member : {"status_code", "stdout_tail", "stderr_tail", "stdout_bytes", "stderr_bytes"}) {
            if (const Json* value = core::member(payload, member)) event[member] = *value;
        }
        events_.push_back({key(node.tenant, node.project, process->process), std::move(event)});
        return Json{{"type", "task_completion_recorded"}};
    }

    Json join_task(const Json& payload) {
        Process* process = find(payload, text(payload, "process"));
        const std::string& task = text(payload, "task");
        if (!process || !process->main || process->main->task_instance != task) {
            refuse("no task " + task + " in virtual process " + text(payload, "process"));
        }
        Json join{{"process", process->process}, {"task", task}, {"state", process->main->wait_state}};
        const std::string scope = key(process->tenant, process->project, process->process);
        for (const auto& [event_scope, event] : events_) {
            const std::string* event_task = core::text_member(event, "task");
            if (event_scope != scope || !event_task || *event_task != task) continue;
            for (const char* member : {"status_code", "stdout_tail", "stderr_tail"}) {
                if (const Json* value = core::member(event, member)) join[member] = *value;
            }
        }
        return Json{{"type", "task_join"}, {"join", std::move(join)}};
    }

    Json list_task_events(const Json& payload) const {
        const std::string& tenant = text(payload, "tenant");
        const std::string& project = text(payload, "project");
        const std::string* process = core::text_member(payload, "process");
        Json list = Json::array();
        for (const auto& [scope, event] : events_) {
            const std::string* event_process = core::text_member(event, "process");
            if (process && (!event_process || *event_process != *process)) continue;
            if (scope.rfind(key(tenant, project, ""), 0) != 0) continue;
            list.push_back(event);
        }
        return Json{{"type", "task_events"}, {"events", std::move(list)}};
    }

    bool allow_trusted_;
    bool hold_placement_;
    std::uint64_t epoch_ = 0;
    std::map<std::string, Process> processes_;
    std::map<std::string, Grant> grants_;
    std::map<std::string, Node> nodes_;
    std::map<std::string, AttachedNode> attached_;
    std::vector<std::pair<std::string, Json>> events_;
};

// ---- the loop ----

struct Connection {
    int fd = -1;
    bool loopback = false;
    std::string in;
    std::string out;
    bool closing = false;  // close once `out` is written
};

bool is_loopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

std::string answer(Coordinator& coordinator, const std::string& line, bool loopback) {
    Json reply;
    try {
        reply = coordinator.handle(core::parse_json(line), loopback);
    } catch (const Failure& failure) {
        reply = Json{{"type", "error"}, {"message", failure.message}};
    } catch (const std::exception&) {
        reply = Json{{"type", "error"}, {"message", "request frame is not JSON"}};
    }
    return core::to_compact_json(reply) + "\n";
}

void serve_input(Coordinator& coordinator, Connection& connection) {
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = connection.in.find('\n', start);
        if (newline == std::string::npos) break;
        connection.out += answer(coordinator, connection.in.substr(start, newline - start), connection.loopback);
        start = newline + 1;
    }
    connection.in.erase(0, start);
    if (connection.in.size() > kMaxFrameBytes) {
        connection.out +=
            core::to_compact_json(Json{{"type", "error"}, {"message", "request frame is too large"}}) + "\n";
        connection.in.clear();
        connection.closing = true;
    }
}

int listen_on(const std::string& address, std::string& bound) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen takes HOST:PORT");
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &socket_address.sin_addr) != 1) {
        throw std::runtime_error("--listen takes an IPv4 address");
    }
    const int port = std::atoi(address.c_str() + colon + 1);
    if (port < 0 || port > 65535) throw std::runtime_error("--listen port out of range");
    socket_address.sin_port = htons(static_cast<std::uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) != 0 || ::listen(fd, 64) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    socklen_t length = sizeof socket_address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&socket_address), &length);
    bound = address.substr(0, colon) + ":" + std::to_string(ntohs(socket_address.sin_port));
    return fd;
}

[[noreturn]] void serve(int listener, Coordinator& coordinator) {
    std::vector<Connection> connections;
    while (true) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& connection : connections) {
            fds.push_back({connection.fd, static_cast<short>(connection.out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd =
                ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) connections.push_back(Connection{fd, is_loopback(peer), {}, {}, false});
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            Connection& connection = connections[i - 1];
            bool gone = false;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const ssize_t n = ::read(connection.fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (!connection.closing) {
                        connection.in.append(buffer, static_cast<std::size_t>(n));
                        serve_input(coordinator, connection);
                    }
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    gone = true;
                }
            }
            if (!gone && !connection.out.empty()) {
                const ssize_t n = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    connection.out.erase(0, static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    gone = true;
                }
            }
            if (gone || (connection.closing && connection.out.empty())) {
                ::close(connection.fd);
                connection.fd = -1;
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
}

}  // namespace

int main(int argc, char** argv) {
    local_services::Record record("brindlemoor-coordinator");
    record.mark("started");
    std::signal(SIGPIPE, SIG_IGN);

    std::string listen;
    bool allow_trusted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            std::cout << "brindlemoor-coordinator 0.1.0 (local stand-in)\n";
            return 0;
        } else if (arg == "--listen" && i + 1 < argc) {
            listen = argv[++i];
        } else if (arg == "--allow-local-trusted-loopback") {
            allow_trusted = true;
        } else {
            std::cerr << "usage: brindlemoor-coordinator --listen HOST:PORT [--allow-local-trusted-loopback]\n";
            return 2;
        }
    }
    if (listen.empty()) {
        std::cerr << "usage: brindlemoor-coordinator --listen HOST:PORT [--allow-local-trusted-loopback]\n";
        return 2;
    }

    int listener = -1;
    std::string bound;
    try {
        listener = listen_on(listen, bound);
    } catch (const std::exception& e) {
        std::cerr << "brindlemoor-coordinator: cannot listen on " << listen << ": " << e.what() << "\n";
        return 1;
    }
    // The ready line, then nothing more on standard output: the client reads one line only.
    const std::string ready = core::to_compact_json(Json{{"listen", bound}}) + "\n";
    if (::write(STDOUT_FILENO, ready.data(), ready.size()) != static_cast<ssize_t>(ready.size())) return 1;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
    record.mark("ready");

    Coordinator coordinator(allow_trusted, std::getenv("BRINDLEMOOR_TEST_COORDINATOR_HOLD_PLACEMENT") != nullptr);
    serve(listener, coordinator);
}
