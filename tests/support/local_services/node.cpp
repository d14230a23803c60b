// brindlemoor-node [--worker] [--coordinator HOST:PORT] [--tenant T] [--project-id P] [--node N]
//                  [--enrollment-grant G] [--project-root DIR] [--assignment-poll-ms MS]
// brindlemoor-node --version
//
// A stand-in for the node program. With --enrollment-grant it exchanges the grant for a node
// token, as the node that `run --local` starts does. Without one it works for the node that
// `brindlemoor node attach` attached from the working directory: its key is
// BRINDLEMOOR_NODE_PRIVATE_KEY, else the credential `node attach` stored under
// `.brindlemoor/nodes/`, and a session opened with a request signed by that key gives it its
// token. The coordinator, tenant and project are the options, else the project link's
// (`.brindlemoor/project.json`), else "tenant" and "project"; the node id is --node, else the one
// `node attach` takes by default (BRINDLEMOOR_NODE_ID, HOSTNAME, COMPUTERNAME, "node-local").
//
// With --worker it then polls the coordinator for an assignment every MS milliseconds (20 by
// default); for each one it checks the module's header and its digest against the task
// specification and reports the task's end, with its output line as the task's output. It runs
// no Wasm. Being killed at any moment is its normal end. Working for an attached node it says on
// standard error what it works for and each task it reports, and ends (status 1) once the
// coordinator no longer takes its polls.
//
// Test switches: BRINDLEMOOR_TEST_NODE_FAILURE makes every task fail with status 1 and the
// variable's value as its standard error tail; BRINDLEMOOR_TEST_NODE_HOLD_TASK (any value) keeps
// the first assigned task running forever, never reporting it.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "cli/commands/node/credential.hpp"
#include "cli/commands/node/plan.hpp"
#include "cli/host/clock.hpp"
#include "cli/host/working_directory.hpp"
#include "cli/state/config.hpp"
#include "control/control.hpp"
#include "core/auth.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/wasm.hpp"
#include "core/wire.hpp"
#include "record.hpp"

namespace {

using brindlemoor::core::Json;
namespace core = brindlemoor::core;
namespace control = brindlemoor::control;
namespace cli = brindlemoor::cli;

struct Options {
    std::optional<std::string> coordinator, tenant, project, node, grant;
    std::string project_root;
    bool worker = false;
    int poll_ms = 20;
};

const char* kUsage =
    "usage: brindlemoor-node [--worker] [--coordinator HOST:PORT] [--tenant T] [--project-id P] [--node N] "
    "[--enrollment-grant G] [--project-root DIR] [--assignment-poll-ms MS]\n";

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::optional<std::string> text;
        bool ok = true;
        if (arg == "--coordinator")
            ok = value(options.coordinator);
        else if (arg == "--tenant")
            ok = value(options.tenant);
        else if (arg == "--project-id")
            ok = value(options.project);
        else if (arg == "--node")
            ok = value(options.node);
        else if (arg == "--enrollment-grant")
            ok = value(options.grant);
        else if (arg == "--project-root")
            ok = value(text) && (options.project_root = *text, true);
        else if (arg == "--assignment-poll-ms")
            ok = value(text) && (options.poll_ms = std::atoi(text->c_str())) > 0;
        else if (arg == "--worker")
            options.worker = true;
        else
            ok = false;
        if (!ok) return std::nullopt;
    }
    return options;
}

// What the node works for once its options and the project link are taken together.
struct Target {
    std::string coordinator, tenant, project, node;
};

// Fails with what is missing; nullopt after saying so on standard error.
std::optional<Target> target_of(const Options& options) {
    std::optional<cli::state::ProjectConfig> link;
    if (!options.coordinator || !options.tenant || !options.project) {
        link = cli::state::read_project_config(cli::host::working_directory());
    }
    std::optional<std::string> coordinator = options.coordinator;
    if (!coordinator && link) coordinator = link->coordinator;
    if (!coordinator) {
        std::cerr << "brindlemoor-node: no coordinator: pass --coordinator HOST:PORT, or start it in a directory that "
                     "`brindlemoor project select` or `project init` linked to one\n";
        return std::nullopt;
    }
    return Target{*coordinator, options.tenant.value_or(link ? link->tenant : "tenant"),
                  options.project.value_or(link ? link->project : "project"),
                  options.node.value_or(cli::commands::node::default_node_id())};
}

class Link {
public:
    explicit Link(const std::string& coordinator) : session_(control::ControlSession::connect(coordinator)) {}

    Json send(Json payload) {
        return session_.request(core::coordinator_wire_request("node-" + std::to_string(++sent_), std::move(payload)));
    }

private:
    control::ControlSession session_;
    std::uint64_t sent_ = 0;
};

bool is(const Json& reply, const char* type) {
    const std::string* value = core::text_member(reply, "type");
    return value && *value == type;
}

// What the node makes of one assignment: the module must be a core module whose digest is
// the one the task specification names.
Json outcome(const Json& assignment) {
    const Json* spec = core::member(assignment, "task_spec");
    const std::string* encoded = core::text_member(assignment, "wasm_module_base64");
    const std::string* expected = spec ? core::text_member(*spec, "bundle_digest") : nullptr;
    const Json* dispatch = spec ? core::member(*spec, "dispatch") : nullptr;
    const std::string* entry = dispatch ? core::text_member(*dispatch, "export") : nullptr;

    std::string problem;
    const auto module = encoded ? core::base64_decode(*encoded) : std::nullopt;
    if (!module) {
        problem = "assignment carries no module";
    } else {
        try {
            if (core::wasm_binary_kind(*module) != core::WasmBinaryKind::CoreModule) problem = "module is a component";
        } catch (const core::WasmReadError& e) {
            problem = std::string("module header rejected: ") + e.what();
        }
        if (problem.empty() && (!expected || core::Digest::sha256(*module).text() != *expected)) {
            problem = "module digest does not match the task specification";
        }
    }
    if (const char* forced = std::getenv("BRINDLEMOOR_TEST_NODE_FAILURE")) problem = forced;

    const std::string stdout_tail =
        problem.empty() ? "stand-in node checked `" + (entry ? *entry : std::string("?")) + "` and ran no Wasm\n" : "";
    Json report{{"terminal_state", problem.empty() ? "completed" : "failed"},
                {"status_code", problem.empty() ? 0 : 1},
                {"stdout_tail", stdout_tail},
                {"stderr_tail", problem},
                {"stdout_bytes", stdout_tail.size()},
                {"stderr_bytes", problem.size()}};
    // The task's output, which the coordinator keeps as the artifact its launch named.
    if (problem.empty()) report["output_base64"] = core::base64_encode(stdout_tail);
    return report;
}

// The token of an enrolled node: the grant exchanged once.
std::optional<std::string> enroll(Link& link, const Target& target, const std::string& grant) {
    const Json enrolled = link.send(Json{{"type", "enroll_node"},
                                         {"grant", grant},
                                         {"node", target.node},
                                         {"tenant", target.tenant},
                                         {"project", target.project}});
    if (!is(enrolled, "node_enrolled") || !core::text_member(enrolled, "node_token")) {
        std::cerr << "brindlemoor-node: enrollment refused: " << core::to_compact_json(enrolled) << "\n";
        return std::nullopt;
    }
    return *core::text_member(enrolled, "node_token");
}

// The token of an attached node's work session, asked for with a request its key signs.
std::optional<std::string> open_work_session(Link& link, const Target& target) {
    const std::optional<std::string> key = cli::commands::node::existing_node_private_key(target.node);
    if (!key) {
        std::cerr << "brindlemoor-node: node `" << target.node << "` has no credential in "
                  << cli::commands::node::node_credential_path(cli::host::working_directory(), target.node).string()
                  << " and BRINDLEMOOR_NODE_PRIVATE_KEY is not set: attach it first with `brindlemoor node attach "
                     "--coordinator "
                  << target.coordinator << " --tenant " << target.tenant << " --project-id " << target.project
                  << " --node " << target.node << "`, or pass --enrollment-grant GRANT\n";
        return std::nullopt;
    }
    const Json request{{"type", "open_node_work_session"},
                       {"tenant", target.tenant},
                       {"project", target.project},
                       {"node", target.node}};
    const core::NodeSignedRequest signature = core::sign_node_request(
        *key, core::NodeId::parse(target.node), "open_node_work_session", core::signed_request_payload_digest(request),
        cli::host::command_nonce("open_node_work_session"), cli::host::unix_timestamp_seconds());
    const Json opened = link.send(Json{
        {"type", "signed_node"}, {"node", target.node}, {"node_signature", signature.to_json()}, {"request", request}});
    if (!is(opened, "node_work_session") || !core::text_member(opened, "node_token")) {
        std::cerr << "brindlemoor-node: the coordinator takes no work from node `" << target.node
                  << "`: " << core::to_compact_json(opened) << "\n";
        return std::nullopt;
    }
    return *core::text_member(opened, "node_token");
}

int work(const Options& options, local_services::Record& record) {
    const std::optional<Target> target = target_of(options);
    if (!target) return 2;
    // A node the client starts for its run stays quiet; one started by hand says what it does.
    const bool attached = !options.grant;
    Link link(target->coordinator);
    const std::optional<std::string> token =
        attached ? open_work_session(link, *target) : enroll(link, *target, *options.grant);
    if (!token) return 1;
    record.mark("enrolled");
    if (!options.worker) return 0;
    for (bool first = true;; first = false) {
        const Json reply = link.send(Json{{"type", "poll_node_assignment"}, {"node_token", *token}});
        if (attached && !is(reply, "node_assignment")) {
            std::cerr << "brindlemoor-node: the coordinator no longer takes work from node " << target->node << ": "
                      << core::to_compact_json(reply) << "\n";
            return 1;
        }
        // Said once the first poll was taken: from then on the coordinator lists the node online.
        if (attached && first) {
            std::cerr << "brindlemoor-node: node " << target->node << " works for " << target->tenant << "/"
                      << target->project << " at " << target->coordinator << "; waiting for assignments\n";
        }
        const Json* assignment = core::member(reply, "assignment");
        if (assignment && assignment->is_object()) {
            record.mark("assigned");
            if (std::getenv("BRINDLEMOOR_TEST_NODE_HOLD_TASK")) {
                while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            Json report = outcome(*assignment);
            const std::string state = report["terminal_state"];
            report["type"] = "complete_node_task";
            report["node_token"] = *token;
            for (const char* member : {"process", "task_instance"}) {
                if (const Json* value = core::member(*assignment, member)) report[member] = *value;
            }
            // Marked before the send: once the coordinator has the report the client may kill
            // this node before the reply arrives.
            record.mark("reporting");
            const Json recorded = link.send(std::move(report));
            const std::string task = core::member_or(*assignment, "task_instance", "?").dump();
            if (!is(recorded, "task_completion_recorded")) {
                std::cerr << "brindlemoor-node: completion refused: " << core::to_compact_json(recorded) << "\n";
                if (!attached) return 1;
            } else if (attached) {
                std::cerr << "brindlemoor-node: task " << task << " " << state << " (no Wasm ran)\n";
            }
            record.mark("reported");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
    }
}

}  // namespace

int main(int argc, char** argv) {
    local_services::Record record("brindlemoor-node");
    record.mark("started");
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "brindlemoor-node 0.1.0 (local stand-in)\n";
        return 0;
    }
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        return work(*options, record);
    } catch (const std::exception& e) {
        std::cerr << "brindlemoor-node: " << core::error_chain_text(e) << "\n";
        return 1;
    }
}
