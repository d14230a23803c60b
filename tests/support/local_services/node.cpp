// brindlemoor-node --coordinator HOST:PORT --tenant T --project-id P --node N
//                  --enrollment-grant G [--worker] [--project-root DIR] [--assignment-poll-ms MS]
// brindlemoor-node --version
//
// A stand-in for the local node that `run --local` starts. It exchanges its enrollment grant
// for a node token, then (with --worker) polls the coordinator for an assignment every MS
// milliseconds; for each one it checks the module's header and its digest against the task
// specification and reports the task's end. It runs no Wasm. Being killed at any moment is its
// normal end.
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

#include "control/control.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/wasm.hpp"
#include "core/wire.hpp"
#include "record.hpp"

namespace {

using brindlemoor::core::Json;
namespace core = brindlemoor::core;
namespace control = brindlemoor::control;

struct Options {
    std::string coordinator, tenant, project, node, grant, project_root;
    bool worker = false;
    int poll_ms = 20;
};

const char* kUsage =
    "usage: brindlemoor-node --coordinator HOST:PORT --tenant T --project-id P --node N --enrollment-grant G "
    "[--worker] [--project-root DIR] [--assignment-poll-ms MS]\n";

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string poll;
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
            ok = value(options.project_root);
        else if (arg == "--assignment-poll-ms")
            ok = value(poll) && (options.poll_ms = std::atoi(poll.c_str())) > 0;
        else if (arg == "--worker")
            options.worker = true;
        else
            ok = false;
        if (!ok) return std::nullopt;
    }
    if (options.coordinator.empty() || options.node.empty() || options.grant.empty()) return std::nullopt;
    return options;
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
    return Json{{"terminal_state", problem.empty() ? "completed" : "failed"},
                {"status_code", problem.empty() ? 0 : 1},
                {"stdout_tail", stdout_tail},
                {"stderr_tail", problem},
                {"stdout_bytes", stdout_tail.size()},
                {"stderr_bytes", problem.size()}};
}

int work(const Options& options, local_services::Record& record) {
    Link link(options.coordinator);
    const Json enrolled = link.send(Json{{"type", "enroll_node"},
                                         {"grant", options.grant},
                                         {"node", options.node},
                                         {"tenant", options.tenant},
                                         {"project", options.project}});
    if (!is(enrolled, "node_enrolled") || !core::text_member(enrolled, "node_token")) {
        std::cerr << "brindlemoor-node: enrollment refused: " << core::to_compact_json(enrolled) << "\n";
        return 1;
    }
    const std::string token = *core::text_member(enrolled, "node_token");
    record.mark("enrolled");
    if (!options.worker) return 0;

    while (true) {
        const Json reply = link.send(Json{{"type", "poll_node_assignment"}, {"node_token", token}});
        const Json* assignment = core::member(reply, "assignment");
        if (assignment && assignment->is_object()) {
            record.mark("assigned");
            if (std::getenv("BRINDLEMOOR_TEST_NODE_HOLD_TASK")) {
                while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            Json report = outcome(*assignment);
            report["type"] = "complete_node_task";
            report["node_token"] = token;
            for (const char* member : {"process", "task_instance"}) {
                if (const Json* value = core::member(*assignment, member)) report[member] = *value;
            }
            // Marked before the send: once the coordinator has the report the client may kill
            // this node before the reply arrives.
            record.mark("reporting");
            const Json recorded = link.send(std::move(report));
            if (!is(recorded, "task_completion_recorded")) {
                std::cerr << "brindlemoor-node: completion refused: " << core::to_compact_json(recorded) << "\n";
                return 1;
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
