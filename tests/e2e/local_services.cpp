// The local stand-in coordinator from the outside, through frames that no client command sends:
// node requests whose signature does not hold, a rollback's abort that names a launch attempt
// other than the one that owns the process, and nodes that join again under their id. What the
// client's own commands get from it is in run.cpp and node.cpp.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "core/auth.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/wire.hpp"
#include "signatures.hpp"
#include "testkit.hpp"
#include "their_coordinator.hpp"

using Json = nlohmann::json;

namespace {

// One connection to the stand-in; each payload goes inside the envelope, as the client sends it.
class Frames {
public:
    explicit Frames(const std::string& address) : session_(brindlemoor::control::ControlSession::connect(address)) {}

    Json send(const Json& payload) {
        return session_.request(
            brindlemoor::core::coordinator_wire_request("test-" + std::to_string(++sent_), payload));
    }

private:
    brindlemoor::control::ControlSession session_;
    int sent_ = 0;
};

// The refusal's message, or "" for a reply that is no error.
std::string refusal(const Json& reply) { return reply.value("type", "") == "error" ? reply.value("message", "?") : ""; }

// `request` with the signature block of `key` over `signed_part` for `operation`.
Json signed_by(const std::string& key, const std::string& operation, const Json& signed_part, const std::string& nonce,
               Json carrier) {
    Json block{{"nonce", nonce}, {"issued_at_epoch_seconds", 1900000000}};
    const std::string node = signed_part.at("node").get<std::string>();
    block["signature"] = brindlemoor::core::ed25519_signature_text(
        key, "node private key", e2e::node_signature_message(node, operation, signed_part, block));
    carrier["node_signature"] = block;
    return carrier;
}

}  // namespace

TEST(LocalStandIn, NodeRequestsHoldOnlyUnderTheKeyTheNodeAttachedWith) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    const std::string& key = testkit::rfc8032_private_key;
    const Json scope{{"tenant", "tenant"}, {"project", "project"}};
    Json attach = scope;
    attach.update(Json{{"type", "attach_node"}, {"node", "n1"}, {"public_key", testkit::rfc8032_public_key}});
    ASSERT_EQ(refusal(frames.send(attach)), "");

    Json heartbeat = scope;
    heartbeat.update(Json{{"type", "node_heartbeat"}, {"node", "n1"}});
    Json report = scope;
    report.update(Json{{"type", "report_node_capabilities"}, {"node", "n1"}, {"capabilities", Json::object()}});
    const Json wrapper{{"type", "signed_node"}, {"node", "n1"}, {"request", report}};
    Json stranger = heartbeat;
    stranger["node"] = "n7";
    Json widened = signed_by(key, "node_heartbeat", heartbeat, "nonce-widened", heartbeat);
    widened["online"] = true;

    struct Case {
        std::string name;
        Json payload;
        std::string refusal;  // "" when accepted
    };
    const std::vector<Case> cases = {
        {"a heartbeat signed with the node's key", signed_by(key, "node_heartbeat", heartbeat, "nonce-1", heartbeat),
         ""},
        {"the same heartbeat again", signed_by(key, "node_heartbeat", heartbeat, "nonce-1", heartbeat),
         "not authenticated: node signature nonce was already used"},
        {"a heartbeat signed with another key",
         signed_by(brindlemoor::core::generate_ed25519_private_key(), "node_heartbeat", heartbeat, "nonce-2",
                   heartbeat),
         "not authenticated: the node signature of n1 does not verify"},
        {"a member added after signing", widened, "not authenticated: the node signature of n1 does not verify"},
        {"a heartbeat without signature", heartbeat, "not authenticated: the node request carries no node_signature"},
        {"a node that never attached", signed_by(key, "node_heartbeat", stranger, "nonce-3", stranger),
         "not authenticated: node n7 is not attached in this scope"},
        {"a capability report signed as a heartbeat", signed_by(key, "node_heartbeat", report, "nonce-4", wrapper),
         "not authenticated: the node signature of n1 does not verify"},
        {"a capability report signed for itself",
         signed_by(key, "report_node_capabilities", report, "nonce-5", wrapper), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(frames.send(c.payload)), c.refusal);
    }
}

TEST(LocalStandIn, AnAbortThatNamesALaunchAttemptAbortsOnlyThatAttemptsProcess) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    const Json trusted{{"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}, {"process", "vp-x"}};
    Json start = trusted;
    start.update(Json{{"type", "start_process"}, {"launch_attempt", "launch-1"}, {"restart", false}});
    ASSERT_EQ(frames.send(start).value("type", ""), "process_started");

    Json abort = trusted;
    abort["type"] = "abort_process";
    abort["launch_attempt"] = "launch-2";
    EXPECT_EQ(refusal(frames.send(abort)), "launch attempt launch-2 does not own virtual process vp-x");
    abort["launch_attempt"] = "launch-1";
    EXPECT_EQ(frames.send(abort).value("type", ""), "process_aborted");
    EXPECT_EQ(refusal(frames.send(abort)), "process abort requires an active virtual process");
}

// A node that reports its main after the process was aborted meanwhile (it learns of the abort
// only later) leaves the process aborted: the slot stays free for the next run.
TEST(LocalStandIn, AMainReportedAfterItsProcessWasAbortedLeavesItAborted) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    const Json trusted{{"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}};
    Json start = trusted;
    start.update(
        Json{{"type", "start_process"}, {"process", "vp-x"}, {"launch_attempt", "launch-1"}, {"restart", false}});
    ASSERT_EQ(frames.send(start).value("type", ""), "process_started");
    const std::string module = "any module bytes";
    Json launch = trusted;
    launch.update(Json{{"type", "launch_task"},
                       {"wasm_module_base64", brindlemoor::core::base64_encode(module)},
                       {"task_spec",
                        {{"tenant", "tenant"},
                         {"project", "project"},
                         {"process", "vp-x"},
                         {"task_instance", "ti:vp-x:main"},
                         {"bundle_digest", brindlemoor::core::Digest::sha256(module).text()}}}});
    ASSERT_EQ(frames.send(launch).value("type", ""), "main_launched");
    Json grant_request = trusted;
    grant_request.update(Json{{"type", "create_node_enrollment_grant"}, {"ttl_seconds", 60}});
    const Json grant = frames.send(grant_request);
    const Json enrolled = frames.send(Json{{"type", "enroll_node"},
                                           {"grant", grant.value("grant", "")},
                                           {"node", "worker"},
                                           {"tenant", "tenant"},
                                           {"project", "project"}});
    const std::string token = enrolled.value("node_token", "");
    const Json assigned = frames.send(Json{{"type", "poll_node_assignment"}, {"node_token", token}});
    ASSERT_TRUE(assigned["assignment"].is_object()) << assigned;

    Json abort = trusted;
    abort.update(Json{{"type", "abort_process"}, {"process", "vp-x"}});
    ASSERT_EQ(frames.send(abort).value("type", ""), "process_aborted");
    const Json completed = frames.send(Json{{"type", "complete_node_task"},
                                            {"node_token", token},
                                            {"process", "vp-x"},
                                            {"task_instance", "ti:vp-x:main"},
                                            {"terminal_state", "completed"},
                                            {"status_code", 0}});
    EXPECT_EQ(refusal(completed), "");
    Json list = trusted;
    list["type"] = "list_processes";
    const Json processes = frames.send(list)["processes"];
    ASSERT_EQ(processes.size(), 1u) << processes;
    EXPECT_EQ(processes[0]["state"], "aborted");
    EXPECT_EQ(processes[0]["main_wait_state"], "completed");
}

// One record per node id in a scope, as a real coordinator keeps: a node that enrolls or
// attaches again replaces what it held, its old token or key with it, so a coordinator that
// stays does not list the node of every run again. Another scope's node of that id stays.
TEST(LocalStandIn, ANodeThatJoinsAgainReplacesItsRecord) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    const Json trusted{{"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}};
    auto enroll = [&](const std::string& node) {
        Json grant_request = trusted;
        grant_request.update(Json{{"type", "create_node_enrollment_grant"}, {"ttl_seconds", 60}});
        const Json grant = frames.send(grant_request);
        const Json enrolled = frames.send(Json{{"type", "enroll_node"},
                                               {"grant", grant.value("grant", "")},
                                               {"node", node},
                                               {"tenant", "tenant"},
                                               {"project", "project"}});
        EXPECT_EQ(refusal(enrolled), "");
        return enrolled.value("node_token", "");
    };
    auto attach = [&](const std::string& tenant, const std::string& node, const std::string& private_key) {
        const std::string public_key = brindlemoor::core::node_ed25519_public_key_from_private_key(private_key);
        const Json attached = frames.send(Json{{"type", "attach_node"},
                                               {"tenant", tenant},
                                               {"project", "project"},
                                               {"node", node},
                                               {"public_key", public_key}});
        EXPECT_EQ(refusal(attached), "");
    };
    int nonces = 0;
    auto heartbeat = [&](const std::string& node, const std::string& private_key) {
        const Json beat{{"type", "node_heartbeat"}, {"tenant", "tenant"}, {"project", "project"}, {"node", node}};
        const std::string nonce = "nonce-" + std::to_string(++nonces);
        return refusal(frames.send(signed_by(private_key, "node_heartbeat", beat, nonce, beat)));
    };
    // The descriptors of the scope by node id, each id once.
    auto listed = [&] {
        Json list = trusted;
        list["type"] = "list_node_descriptors";
        std::map<std::string, Json> by_node;
        const Json descriptors = frames.send(list).value("descriptors", Json::array());
        for (const Json& d : descriptors) {
            const std::string node = d.value("node", "");
            EXPECT_EQ(by_node.count(node), 0u) << node << " is listed twice";
            by_node[node] = d;
        }
        return by_node;
    };
    auto poll = [&](const std::string& token) {
        return refusal(frames.send(Json{{"type", "poll_node_assignment"}, {"node_token", token}}));
    };

    const std::string first_token = enroll("worker");
    const std::string second_token = enroll("worker");
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(poll(first_token), "not authenticated: unknown node token");
    EXPECT_EQ(poll(second_token), "");

    const std::string& old_key = testkit::rfc8032_private_key;
    const std::string new_key = brindlemoor::core::generate_ed25519_private_key();
    attach("tenant", "n1", old_key);
    attach("other-tenant", "n1", old_key);
    attach("tenant", "n1", new_key);
    auto by_node = listed();
    ASSERT_EQ(by_node.size(), 2u);
    EXPECT_EQ(by_node["n1"]["public_key"], brindlemoor::core::node_ed25519_public_key_from_private_key(new_key));
    EXPECT_EQ(heartbeat("n1", old_key), "not authenticated: the node signature of n1 does not verify");
    EXPECT_EQ(heartbeat("n1", new_key), "");

    // An id that enrolls after attaching is a worker now; attached again, a node with a key.
    enroll("n1");
    by_node = listed();
    ASSERT_EQ(by_node.size(), 2u);
    EXPECT_EQ(by_node["n1"]["attached_by"], "worker_enrollment");
    EXPECT_EQ(heartbeat("n1", new_key), "not authenticated: node n1 is not attached in this scope");
    attach("tenant", "worker", new_key);
    by_node = listed();
    ASSERT_EQ(by_node.size(), 2u);
    EXPECT_EQ(by_node["worker"]["attached_by"], "local_trusted_attach");
    EXPECT_EQ(poll(second_token), "not authenticated: unknown node token");

    Json other = trusted;
    other.update(Json{{"type", "list_node_descriptors"}, {"tenant", "other-tenant"}});
    const Json kept = frames.send(other)["descriptors"];
    ASSERT_EQ(kept.size(), 1u) << kept;
    EXPECT_EQ(kept[0]["public_key"], testkit::rfc8032_public_key);
}
