// The local stand-in coordinator and node from the outside. Frames that no client command sends:
// node requests whose signature does not hold, a rollback's abort that names a launch attempt
// other than the one that owns the process, nodes that join again under their id, and a CLI
// session's wrapper around requests of other scopes. Then the client's own commands where a
// coordinator that stays serves them: artifacts, task restart, debug attach, sign-in, admin
// requests, agent keys, and the worker of an attached node. What a run gets from the stand-ins is
// in run.cpp and node.cpp.

#include <csignal>
#include <cstdint>
#include <functional>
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
#include "workspace.hpp"

using Json = nlohmann::json;

namespace {

// One connection to the stand-in; each payload goes inside the envelope, as the client sends it.
class Frames {
public:
    // Each Frames holds one ControlSession for its whole life, so all of a test's requests travel
    // over a single connection, in the order they are sent. Coordinator state such as used nonces,
    // attached keys and process states lives in the TheirCoordinator, not in this object.
    explicit Frames(const std::string& address) : session_(brindlemoor::control::ControlSession::connect(address)) {}

    // Wraps the payload with coordinator_wire_request under an id made from the counter: the first
    // send uses "test-1", the next "test-2", and so on. It returns the reply of session_.request
    // as it is, error replies included, which refusal() then reads.
    Json send(const Json& payload) {
        return session_.request(
            brindlemoor::core::coordinator_wire_request("test-" + std::to_string(++sent_), payload));
    }

private:
    brindlemoor::control::ControlSession session_;
    // Counts the sends of this Frames alone, so request ids are unique on its connection. A second
    // Frames starts again at 1.
    int sent_ = 0;
};

// The refusal's message, or "" for a reply that is no error.
std::string refusal(const Json& reply) { return reply.value("type", "") == "error" ? reply.value("message", "?") : ""; }

// `request` with the signature block of `key` over `signed_part` for `operation`.
Json signed_by(const std::string& key, const std::string& operation, const Json& signed_part, const std::string& nonce,
               Json carrier) {
    // The issue time is fixed. The block, nonce included, is part of what node_signature_message
    // covers, so two calls that differ only in the nonce produce different signatures.
    Json block{{"nonce", nonce}, {"issued_at_epoch_seconds", 1900000000}};
    // The node is read from signed_part with at(), which throws when the member is absent. Every
    // signed part must therefore name its node, even when the carrier is a wrapper.
    const std::string node = signed_part.at("node").get<std::string>();
    // The message joins node, operation, signed part and block. A signature made for one operation
    // name therefore does not hold for a request checked as another operation, even with identical
    // fields.
    block["signature"] = brindlemoor::core::ed25519_signature_text(
        key, "node private key", e2e::node_signature_message(node, operation, signed_part, block));
    // The block goes on `carrier`, which need not equal `signed_part`. This lets a case sign one
    // payload and send another: a wrapper around it, or a copy with a member added after signing.
    carrier["node_signature"] = block;
    return carrier;
}

}  // namespace

// The cases share one coordinator and one connection, and they run in order, so the result of each
// depends on what the earlier ones left behind.
TEST(LocalStandIn, NodeRequestsHoldOnlyUnderTheKeyTheNodeAttachedWith) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    // The node attaches with the public key that matches this private key. Every signature in the
    // cases is made with it, except the one made with a freshly generated key.
    const std::string& key = testkit::rfc8032_private_key;
    const Json scope{{"tenant", "tenant"}, {"project", "project"}};
    Json attach = scope;
    attach.update(Json{{"type", "attach_node"}, {"node", "n1"}, {"public_key", testkit::rfc8032_public_key}});
    // This is an ASSERT because every case after it presumes that n1 is attached in this scope.
    // Without the attachment, each case would fail with the same not-attached refusal.
    ASSERT_EQ(refusal(frames.send(attach)), "");

    Json heartbeat = scope;
    heartbeat.update(Json{{"type", "node_heartbeat"}, {"node", "n1"}});
    Json report = scope;
    report.update(Json{{"type", "report_node_capabilities"}, {"node", "n1"}, {"capabilities", Json::object()}});
    // A signed_node wrapper carries the report as its inner request. signed_by signs the inner
    // report but puts the signature block on the wrapper, not on the report.
    const Json wrapper{{"type", "signed_node"}, {"node", "n1"}, {"request", report}};
    // Same heartbeat, but for node n7, which never attached here, so this refusal comes from the
    // attachment check rather than the signature.
    Json stranger = heartbeat;
    stranger["node"] = "n7";
    // Signed over `heartbeat` and then widened with "online": the fields sent no longer equal the
    // fields signed, so verification must fail even though the key is right.
    Json widened = signed_by(key, "node_heartbeat", heartbeat, "nonce-widened", heartbeat);
    widened["online"] = true;

    struct Case {
        std::string name;
        Json payload;
        std::string refusal;  // "" when accepted
    };
    // Case 2 repeats the nonce "nonce-1" from case 1 and is refused as a replay only because case
    // 1 was accepted first. Every other case uses a fresh nonce, so its refusal comes from the
    // signature or attachment check, not from reuse.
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
    // SCOPED_TRACE puts the case's name into any failure message. EXPECT rather than ASSERT lets
    // the remaining cases still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(frames.send(c.payload)), c.refusal);
    }
}

TEST(LocalStandIn, AnAbortThatNamesALaunchAttemptAbortsOnlyThatAttemptsProcess) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    // The process id sits in the shared fields, so start and abort both name vp-x. Only
    // launch_attempt differs between the requests.
    const Json trusted{{"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}, {"process", "vp-x"}};
    Json start = trusted;
    start.update(Json{{"type", "start_process"}, {"launch_attempt", "launch-1"}, {"restart", false}});
    // The process is started under launch-1, and that attempt owns it. The aborts below are
    // checked against this ownership.
    ASSERT_EQ(frames.send(start).value("type", ""), "process_started");

    Json abort = trusted;
    abort["type"] = "abort_process";
    abort["launch_attempt"] = "launch-2";
    // The same abort payload is mutated and resent three times in order: refused under launch-2,
    // accepted under launch-1, then refused because the process is no longer active.
    EXPECT_EQ(refusal(frames.send(abort)), "launch attempt launch-2 does not own virtual process vp-x");
    abort["launch_attempt"] = "launch-1";
    EXPECT_EQ(frames.send(abort).value("type", ""), "process_aborted");
    // The third send is identical to the accepted second one. It fails only because the second
    // already moved vp-x out of the active state.
    EXPECT_EQ(refusal(frames.send(abort)), "process abort requires an active virtual process");
}

// A node that reports its main after the process was aborted meanwhile (it learns of the abort
// only later) leaves the process aborted: the slot stays free for the next run.
TEST(LocalStandIn, AMainReportedAfterItsProcessWasAbortedLeavesItAborted) {
    const e2e::TheirCoordinator stand_in;
    Frames frames(stand_in.listen_address());
    const Json trusted{{"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}};
    Json start = trusted;
    // The process gets its id here, unlike the previous test where it sat in the shared fields.
    start.update(
        Json{{"type", "start_process"}, {"process", "vp-x"}, {"launch_attempt", "launch-1"}, {"restart", false}});
    ASSERT_EQ(frames.send(start).value("type", ""), "process_started");
    // The module's contents do not matter here. Only the bundle_digest below has to be the SHA-256
    // of these same bytes.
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
    // After this the main is waiting for a node, and the enrolled node's poll below picks it up as
    // its assignment.
    ASSERT_EQ(frames.send(launch).value("type", ""), "main_launched");
    // A grant is created in the scope and redeemed by enroll_node for node "worker". The resulting
    // node_token authenticates the poll and the completion.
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
    // The assignment must be taken before the abort, so that the node holds the main while the
    // process is aborted under it.
    ASSERT_TRUE(assigned["assignment"].is_object()) << assigned;

    Json abort = trusted;
    abort.update(Json{{"type", "abort_process"}, {"process", "vp-x"}});
    // The abort lands between assignment and completion, so the node only learns of it after it
    // has already finished the main.
    ASSERT_EQ(frames.send(abort).value("type", ""), "process_aborted");
    // The late completion carries a terminal state and status code 0. It is expected to be
    // accepted, with no error, rather than refused.
    const Json completed = frames.send(Json{{"type", "complete_node_task"},
                                            {"node_token", token},
                                            {"process", "vp-x"},
                                            {"task_instance", "ti:vp-x:main"},
                                            {"terminal_state", "completed"},
                                            {"status_code", 0}});
    EXPECT_EQ(refusal(completed), "");
    Json list = trusted;
    list["type"] = "list_processes";
    // Exactly one process is expected. Its state stays "aborted" while main_wait_state records the
    // late completion, so the completion does not revive the process.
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
    // Each call creates a new grant and enrolls `node` with it. It returns the node_token, or ""
    // when the reply has none, which happens on a refusal.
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
    // The public key is derived from the private key passed in, so heartbeats can later be signed
    // with the matching private key. The tenant is a parameter, so the same id can attach in two
    // scopes.
    auto attach = [&](const std::string& tenant, const std::string& node, const std::string& private_key) {
        const std::string public_key = brindlemoor::core::node_ed25519_public_key_from_private_key(private_key);
        const Json attached = frames.send(Json{{"type", "attach_node"},
                                               {"tenant", tenant},
                                               {"project", "project"},
                                               {"node", node},
                                               {"public_key", public_key}});
        EXPECT_EQ(refusal(attached), "");
    };
    // Each heartbeat takes the next nonce ("nonce-1", "nonce-2", ...), so no refusal below can
    // come from nonce reuse.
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
    // Returns "" when the token is accepted, otherwise the refusal's message.
    auto poll = [&](const std::string& token) {
        return refusal(frames.send(Json{{"type", "poll_node_assignment"}, {"node_token", token}}));
    };

    // Enrolling the same id twice: the second enrollment replaces the first record. Only one
    // descriptor is listed, and the first token is no longer known.
    const std::string first_token = enroll("worker");
    const std::string second_token = enroll("worker");
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(poll(first_token), "not authenticated: unknown node token");
    EXPECT_EQ(poll(second_token), "");

    const std::string& old_key = testkit::rfc8032_private_key;
    const std::string new_key = brindlemoor::core::generate_ed25519_private_key();
    // n1 attaches in tenant with the old key, then in other-tenant with the old key, then in
    // tenant again with the new key. Only the tenant record changes. The tenant list then holds
    // "worker" and "n1", hence the expected size of 2.
    attach("tenant", "n1", old_key);
    attach("other-tenant", "n1", old_key);
    attach("tenant", "n1", new_key);
    auto by_node = listed();
    ASSERT_EQ(by_node.size(), 2u);
    EXPECT_EQ(by_node["n1"]["public_key"], brindlemoor::core::node_ed25519_public_key_from_private_key(new_key));
    // The replaced key no longer verifies, even though the heartbeat is otherwise well formed and
    // uses a fresh nonce.
    EXPECT_EQ(heartbeat("n1", old_key), "not authenticated: the node signature of n1 does not verify");
    EXPECT_EQ(heartbeat("n1", new_key), "");

    // An id that enrolls after attaching is a worker now; attached again, a node with a key.
    enroll("n1");
    by_node = listed();
    ASSERT_EQ(by_node.size(), 2u);
    EXPECT_EQ(by_node["n1"]["attached_by"], "worker_enrollment");
    EXPECT_EQ(heartbeat("n1", new_key), "not authenticated: node n1 is not attached in this scope");
    // Attaching "worker" with a key replaces the enrolled record. The token from the second
    // enrollment stops working, and attached_by changes.
    attach("tenant", "worker", new_key);
    by_node = listed();
    ASSERT_EQ(by_node.size(), 2u);
    EXPECT_EQ(by_node["worker"]["attached_by"], "local_trusted_attach");
    EXPECT_EQ(poll(second_token), "not authenticated: unknown node token");

    Json other = trusted;
    // update overrides the tenant of `trusted`, so this lists other-tenant. Its n1 record still
    // holds the old key: replacements in one scope leave another scope's record of the same id
    // alone.
    other.update(Json{{"type", "list_node_descriptors"}, {"tenant", "other-tenant"}});
    const Json kept = frames.send(other)["descriptors"];
    ASSERT_EQ(kept.size(), 1u) << kept;
    EXPECT_EQ(kept[0]["public_key"], testkit::rfc8032_public_key);
}

namespace {

// The one CLI session of the stand-ins below: ada's in acme/rocket.
constexpr const char* kSessionSecret = "sesame-4f1d";

// The wrapper carries the secret beside the inner request. The inner request's own scope and actor
// fields are sent unchanged, and the tests check that the session's values are used instead.
Json authenticated(const std::string& secret, const Json& request) {
    return Json{{"type", "authenticated"}, {"session_secret", secret}, {"request", request}};
}

// A stand-in that holds ada's session, its secret read from a file as its operator gives it;
// `more` are further options.
struct SessionStandIn {
    // `files` is declared before `coordinator`, so it is built first and exists when options()
    // writes the secret file. It is also destroyed only after the coordinator.
    testkit::TempDir files;
    e2e::TheirCoordinator coordinator;
    explicit SessionStandIn(const std::vector<std::string>& more = {}) : coordinator(options(files, more)) {}

private:
    // The secret is written with a CRLF line end. The test below shows the bare secret is accepted
    // and the secret with that line end is not, so the line end from the file is not part of the
    // session's secret.
    static std::vector<std::string> options(const testkit::TempDir& dir, const std::vector<std::string>& more) {
        testkit::write_file(dir / "secret.txt", std::string(kSessionSecret) + "\r\n");
        // The --cli-session value names tenant, project and user in one slash-separated string.
        // `more` is appended after the session options.
        std::vector<std::string> all{"--cli-session", "acme/rocket/ada", "--session-secret-file",
                                     (dir / "secret.txt").string()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
};

// The smallest core module: the stand-in node checks the header and the digest alone.
const std::string kModule("\0asm\x01\0\0\0", 8);

// start_process and launch_task of the main of `process` in acme/rocket, each request as
// `as_caller` sends it, the main's output to become `artifact`.
void launch_main(Frames& frames, const std::function<Json(Json)>& as_caller, const std::string& process,
                 const std::string& artifact) {
    // The launch attempt is "launch-" followed by the process id. The caller's wrapping applies to
    // both requests, so the same helper serves trusted-loopback and session-authenticated callers.
    const Json started = frames.send(as_caller(Json{
        {"type", "start_process"}, {"process", process}, {"launch_attempt", "launch-" + process}, {"restart", false}}));
    // An ASSERT in a void helper only returns from the helper. The callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that a failed launch also stops the test.
    ASSERT_EQ(started.value("type", ""), "process_started") << started;
    // dispatch names the export "build_main", and bundle_digest is the SHA-256 of kModule. The
    // artifact_path sets where the main's output will be kept.
    const Json launched =
        frames.send(as_caller(Json{{"type", "launch_task"},
                                   {"process", process},
                                   {"artifact_path", artifact},
                                   {"wasm_module_base64", brindlemoor::core::base64_encode(kModule)},
                                   {"task_spec",
                                    {{"tenant", "acme"},
                                     {"project", "rocket"},
                                     {"process", process},
                                     {"task_instance", "ti:" + process + ":main"},
                                     {"dispatch", {{"export", "build_main"}}},
                                     {"bundle_digest", brindlemoor::core::Digest::sha256(kModule).text()}}}}));
    ASSERT_EQ(launched.value("type", ""), "main_launched") << launched;
}

}  // namespace

// The session, not the request, says who acts and where: a request in the wrapper that names
// another scope or actor works in acme/rocket as ada. Its secret opens nothing else, and
// once revoked (only with the secret itself) it opens nothing at all.
TEST(LocalStandIn, ACliSessionActsAsItsUserInItsScopeUntilRevoked) {
    // Trusted loopback is allowed, so the unwrapped list_processes requests below can inspect any
    // scope directly and confirm where the session's start landed.
    const SessionStandIn stand_in({"--allow-local-trusted-loopback"});
    Frames frames(stand_in.coordinator.listen_address());
    // Another scope and other actors, user and agent alike. A session that honoured these fields
    // would put its work here.
    const Json elsewhere{
        {"tenant", "other"}, {"project", "elsewhere"}, {"actor_user", "mallory"}, {"actor_agent", "bot"}};
    Json start = elsewhere;
    start.update(
        Json{{"type", "start_process"}, {"process", "vp-x"}, {"launch_attempt", "launch-1"}, {"restart", false}});
    Json list = elsewhere;
    list["type"] = "list_processes";
    // A node operation inside a CLI session wrapper. It is refused for its operation, not for its
    // secret.
    const Json enroll{{"type", "enroll_node"}, {"grant", "grant-x"}, {"node", "n1"}};
    // Sent bare, not wrapped: revocation needs the session's own secret in an authenticated
    // wrapper, and trusted loopback alone is not enough.
    Json revoke_without_secret{
        {"type", "revoke_cli_session"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}};

    struct Case {
        std::string name;
        Json payload;
        std::string refusal;  // "" when accepted
    };
    // Only the first case changes state: it starts vp-x. The check after the loop relies on it
    // having been accepted.
    const std::vector<Case> cases = {
        {"the session's secret", authenticated(kSessionSecret, start), ""},
        {"the secret with the file's line end", authenticated(std::string(kSessionSecret) + "\r\n", list),
         "not authenticated: the session secret matches no CLI session of this coordinator"},
        {"another secret", authenticated("sesame", list),
         "not authenticated: the session secret matches no CLI session of this coordinator"},
        {"a node's request in the wrapper", authenticated(kSessionSecret, enroll),
         "a CLI session does not authenticate this operation"},
        {"a revocation without the secret", revoke_without_secret,
         "not authenticated: a CLI session is revoked only with its own secret, in an authenticated request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(frames.send(c.payload)), c.refusal);
    }

    // The start landed in the session's scope, its actor the session's user.
    Json mine{{"type", "list_processes"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}};
    // Listed directly under trusted loopback. Exactly one process, vp-x, is expected in the
    // session's scope, and the scope named in the request has none.
    const Json processes = frames.send(mine)["processes"];
    ASSERT_EQ(processes.size(), 1u) << processes;
    EXPECT_EQ(processes[0]["process"], "vp-x");
    Json theirs = mine;
    theirs.update(Json{{"tenant", "other"}, {"project", "elsewhere"}});
    EXPECT_EQ(frames.send(theirs)["processes"], Json::array());
    // auth_status through the session reports the session's own actor, tenant and project.
    const Json status = frames.send(authenticated(kSessionSecret, Json{{"type", "auth_status"}}));
    EXPECT_EQ(status.value("actor", ""), "ada") << status;
    EXPECT_EQ(status.value("tenant", ""), "acme");
    EXPECT_EQ(status.value("project", ""), "rocket");

    // The session revokes itself with its own secret, which also is the only way the earlier case
    // shows is allowed.
    EXPECT_EQ(frames.send(authenticated(kSessionSecret, Json{{"type", "revoke_cli_session"}})).value("type", ""),
              "cli_session_revoked");
    // After revocation, the same secret gets a distinct "revoked" refusal for any operation, not
    // the unknown-secret refusal that a wrong secret gets.
    for (const Json& request : {list, Json{{"type", "auth_status"}}}) {
        EXPECT_EQ(refusal(frames.send(authenticated(kSessionSecret, request))),
                  "not authenticated: this CLI session credential has been revoked");
    }
}

// The commands that ask a coordinator that stays about a finished main and its output, and the
// requests it refuses as one would, each with the exit status its refusal's words call for.
TEST(LocalStandIn, TheClientsCommandsGetWhatACoordinatorAnswers) {
    const testkit::TempDir files;
    // The token file ends in a newline. The admin status step below shows the token without it is
    // accepted.
    testkit::write_file(files / "admin.txt", "admin-token-7c2e\n");
    const e2e::TheirCoordinator stand_in(
        {"--allow-local-trusted-loopback", "--admin-token-file", (files / "admin.txt").string()});
    const std::string address = stand_in.listen_address();

    // A main that node-local ran, its output kept as the artifact its launch named.
    Frames frames(address);
    // Adds the scope and actor used by the trusted-loopback requests, overriding any that the
    // request carries.
    const auto trusted = [](Json request) {
        request.update(Json{{"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}});
        return request;
    };
    const std::string artifact = "/vfs/artifacts/ti:vp-x:main-output.txt";
    // The main's output is kept under `artifact`, and the download steps name it by this full path
    // or by its last component.
    ASSERT_NO_FATAL_FAILURE(launch_main(frames, trusted, "vp-x", artifact));
    // A node named node-local is enrolled to take the main. The artifact steps expect its name in
    // the listing and use it for the default export.
    const Json grant = frames.send(trusted(Json{{"type", "create_node_enrollment_grant"}, {"ttl_seconds", 60}}));
    const std::string token = frames
                                  .send(Json{{"type", "enroll_node"},
                                             {"grant", grant.value("grant", "")},
                                             {"node", "node-local"},
                                             {"tenant", "acme"},
                                             {"project", "rocket"}})
                                  .value("node_token", "");
    ASSERT_TRUE(frames.send(Json{{"type", "poll_node_assignment"}, {"node_token", token}})["assignment"].is_object());
    // 14 bytes: "tally: 3 rows" is 13 characters, plus the newline. That is the size the listing
    // and downloads expect, and 3 in the limit case is below it.
    const std::string output = "tally: 3 rows\n";
    // The completion carries the output in base64. This is the only place the artifact's contents
    // come from.
    ASSERT_EQ(refusal(frames.send(Json{{"type", "complete_node_task"},
                                       {"node_token", token},
                                       {"process", "vp-x"},
                                       {"task_instance", "ti:vp-x:main"},
                                       {"terminal_state", "completed"},
                                       {"status_code", 0},
                                       {"output_base64", brindlemoor::core::base64_encode(output)}})),
              "");
    const std::string digest = brindlemoor::core::Digest::sha256(output).text();

    e2e::Workspace ws;
    // The scope flags are appended after each step's own arguments, so every command addresses the
    // same coordinator, tenant, project and user.
    const std::vector<std::string> scope = {"--coordinator", address,  "--tenant", "acme",
                                            "--project-id",  "rocket", "--user",   "ada"};
    struct Step {
        std::string name;
        std::vector<std::string> args;  // `scope` follows
        int exit_code;
        std::string says;  // on standard output or standard error
    };
    // The steps run in order on one coordinator. Suspending the tenant changes the later steps:
    // process list then fails with 23, and status shows "suspended". Moving a step across the
    // suspension would change its outcome.
    const std::vector<Step> steps = {
        {"the artifact listed", {"artifact", "list"}, 0, artifact + ": 14 bytes, " + digest + ", node node-local"},
        {"downloaded by its path",
         {"artifact", "download", artifact, "--to", "got.txt"},
         0,
         "written: got.txt (14 bytes, " + digest + ")"},
        {"downloaded by its name",
         {"artifact", "download", "ti:vp-x:main-output.txt", "--to", "again.txt"},
         0,
         "written: again.txt (14 bytes"},
        {"more than the limit",
         {"artifact", "download", artifact, "--to", "cut.txt", "--max-bytes", "3"},
         22,
         "not written: artifact size 14 exceeds requested limit 3"},
        {"an artifact nobody made",
         {"artifact", "download", "/vfs/artifacts/none.txt", "--to", "none.txt"},
         1,
         "\"message\":\"no artifact of that id in this project\""},
        {"exported through node-local",
         {"artifact", "export", artifact, "--to", "exported.txt"},
         0,
         "written: exported.txt (14 bytes, " + digest + ")"},
        {"exported through a node not attached",
         {"artifact", "export", artifact, "--to", "lost.txt", "--receiver-node", "nobody"},
         1,
         "\"message\":\"the receiver node is not attached in this project\""},
        {"the main restarted alone",
         {"task", "restart", "ti:vp-x:main", "--process", "vp-x", "--yes"},
         1,
         "not restarted: the main task is the whole virtual process: restart it with `brindlemoor process restart "
         "--yes`"},
        {"a debugger attached",
         {"debug", "attach", "--process", "vp-x"},
         0,
         "authorization: denied (this coordinator runs no Wasm, so no task is running for a debugger to attach to)"},
        {"a debugger for a process nobody started",
         {"debug", "attach", "--process", "vp-none"},
         1,
         "\"message\":\"no virtual process of that id in this project\""},
        {"the admin's status", {"admin", "status", "--admin-token", "admin-token-7c2e"}, 0, "tenant state: active"},
        {"another admin token",
         {"admin", "status", "--admin-token", "admin-token-7c2f"},
         20,
         "\"message\":\"not authenticated: the admin request proof does not verify\""},
        {"the tenant suspended",
         {"admin", "suspend-tenant", "--admin-token", "admin-token-7c2e", "--yes"},
         0,
         "suspended"},
        {"work in a suspended tenant", {"process", "list"}, 23, "\"message\":\"the tenant is suspended\""},
        {"the suspension seen", {"admin", "status", "--admin-token", "admin-token-7c2e"}, 0, "tenant state: suspended"},
    };
    // The same environment is passed to every step, not only to debug attach.
    const std::map<std::string, std::string> env{{"BRINDLEMOOR_DAP_BIN", "/bin/true"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<std::string> args = step.args;
        args.insert(args.end(), scope.begin(), scope.end());
        // `says` may appear on either stream, so output and error are searched together.
        const auto result = ws.run(args, env);
        EXPECT_EQ(result.exit_code, step.exit_code) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(step.says), std::string::npos) << result.out << result.err;
    }
    // The three written copies must match the main's output byte for byte. cut.txt and lost.txt
    // are not read, since those steps were refused.
    for (const char* written : {"got.txt", "again.txt", "exported.txt"}) {
        EXPECT_EQ(testkit::read_file(ws.path() / written), output) << written;
    }

    // A coordinator without an identity provider refuses a browser sign-in, with what to do instead.
    const auto login = ws.run({"login", "--browser", "--coordinator", address});
    // The browser sign-in is refused with exit 1, and its error text names the session-secret
    // route instead.
    EXPECT_EQ(login.exit_code, 1) << login.err;
    EXPECT_NE(login.err.find("browser sign-in is not available here: this coordinator has no identity provider; use "
                             "`brindlemoor auth connect-self-hosted` with a session secret its operator issued"),
              std::string::npos)
        << login.err;
}

// Once a key is registered for an agent, the agent's runs must be signed with it: another key's
// signature is refused, and so is the key's own once revoked.
TEST(LocalStandIn, ARegisteredAgentKeyMustSignTheAgentsRuns) {
    const e2e::TheirCoordinator stand_in;
    const std::string address = stand_in.listen_address();
    const testkit::TempDir tmp;
    testkit::copy_hello_example(tmp / "hello");
    testkit::CliOptions options = testkit::hello_build_options(tmp.path());
    // These are removed from the inherited environment, so a token, a public key or a binary path
    // set outside the test cannot change the outcome.
    options.env_unset = {"BRINDLEMOOR_TOKEN", "BRINDLEMOOR_AGENT_PUBLIC_KEY", "BRINDLEMOOR_COORDINATOR_BIN",
                         "BRINDLEMOOR_NODE_BIN"};
    const std::string key = brindlemoor::core::generate_ed25519_private_key();
    const std::string other_key = brindlemoor::core::generate_ed25519_private_key();
    // The public key is derived from `key` and is the one registered for the agent. `other_key` is
    // never registered.
    const std::string public_key = testkit::ed25519_public_key(key);

    struct Step {
        std::string name;
        std::vector<std::string> args;
        std::string signing_key;  // "" for a user's command
        int exit_code;
        std::string says;
    };
    const std::vector<std::string> run = {"run", "--project", "hello", "--coordinator", address};
    // The order matters. The first run, with other_key, succeeds only because no key is registered
    // for the agent yet. After registration the same key is refused with 20, and after revocation
    // the registered key is refused too.
    const std::vector<Step> steps = {
        {"an agent without a key, trusted on loopback", run, other_key, 0, "main: completed"},
        {"the key registered", {"key", "add", "--agent", "ci-bot", "--public-key", public_key}, "", 0, "registered"},
        {"the key listed", {"key", "list"}, "", 0, "ci-bot"},
        {"a run signed with it", run, key, 0, "main: completed"},
        {"another run signed with it", run, key, 0, "main: completed"},
        {"a run signed with another key", run, other_key, 20,
         "not authenticated: the agent key fingerprint is not that of the key registered for the agent"},
        {"the key revoked", {"key", "revoke", "--agent", "ci-bot", "--yes"}, "", 0, "revoked"},
        {"a run signed with the revoked key", run, key, 20,
         "not authenticated: the agent key of that fingerprint has been revoked"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        testkit::CliOptions these = options;
        std::vector<std::string> args = step.args;
        // A user's command gets --coordinator added and the agent variables unset, so it acts as
        // the user. The run steps already carry --coordinator in `run`.
        if (step.signing_key.empty()) {
            args.insert(args.end(), {"--coordinator", address});
            these.env_unset.insert(these.env_unset.end(), {"BRINDLEMOOR_AGENT_ID", "BRINDLEMOOR_AGENT_PRIVATE_KEY"});
        } else {
            // Agent runs identify as the agent and sign with the step's key. Only the key differs
            // between the agent steps.
            these.env["BRINDLEMOOR_AGENT_ID"] = "ci-bot";
            these.env["BRINDLEMOOR_AGENT_PRIVATE_KEY"] = step.signing_key;
        }
        const auto result = testkit::run_cli(args, these);
        EXPECT_EQ(result.exit_code, step.exit_code) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(step.says), std::string::npos) << result.out << result.err;
    }
}

// `brindlemoor-node --worker`, as doctor suggests after `node attach`, works for the node the
// directory attached: it takes the mains of the linked project, the node is online while it
// polls, and it ends once the node is revoked.
TEST(LocalStandIn, AnAttachedNodesWorkerTakesTheMainsOfItsProject) {
    const SessionStandIn stand_in;
    const std::string address = stand_in.coordinator.listen_address();
    e2e::Workspace ws;
    // The node id comes from the environment. Every command and both workers get the same
    // variable, so they all refer to this one node.
    const std::map<std::string, std::string> env{{"BRINDLEMOOR_NODE_ID", "bench-1"}};
    testkit::CliOptions connect = ws.options(env);
    // The secret is given on standard input, ending in a newline, for --session-secret-stdin.
    connect.stdin_text = std::string(kSessionSecret) + "\n";
    ASSERT_EQ(testkit::run_cli({"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", address,
                                "--tenant", "acme", "--project-id", "rocket", "--user", "ada"},
                               connect)
                  .exit_code,
              0);
    ASSERT_EQ(ws.run({"project", "select", "rocket"}, env).exit_code, 0);
    // node enroll reports its grant as JSON, and node attach redeems it. This attachment is what
    // the worker later works for.
    const Json enrolled = ws.report({"node", "enroll", "--json"}, env);
    const std::string grant = enrolled["enrollment_grant"].value("grant", "");
    const auto attached = ws.run({"node", "attach", "--coordinator", address, "--tenant", "acme", "--project-id",
                                  "rocket", "--enrollment-grant", grant},
                                 env);
    ASSERT_EQ(attached.exit_code, 0) << attached.err;

    const std::string node_program = (testkit::build_dir() / "brindlemoor-node").string();
    // The worker runs in the background while the checks below poll the coordinator, until it is
    // stopped by SIGTERM.
    testkit::BackgroundProgram worker({node_program, "--worker"}, ws.options(env));
    // Polls node list until `line` appears. "  bench-1: online\n" and "  bench-1\n" tell an online
    // node from one listed without that state.
    const auto node_listed_as = [&](const std::string& line) {
        return testkit::eventually([&] { return ws.run({"node", "list"}, env).out.find(line) != std::string::npos; });
    };
    EXPECT_TRUE(node_listed_as("  bench-1: online\n")) << worker.err_so_far();
    EXPECT_NE(worker.err_so_far().find("brindlemoor-node: node bench-1 works for acme/rocket at " + address +
                                       "; waiting for assignments\n"),
              std::string::npos)
        << worker.err_so_far();

    Frames frames(address);
    const auto as_ada = [](const Json& request) { return authenticated(kSessionSecret, request); };
    // The main is launched through the session wrapper, as the session's user, in the scope the
    // worker's project link names.
    ASSERT_NO_FATAL_FAILURE(launch_main(frames, as_ada, "vp-current", "/vfs/artifacts/ti:vp-current:main-output.txt"));
    // The worker announces completion on its standard error, and the process list and logs are
    // checked only after that message appears.
    EXPECT_TRUE(testkit::eventually([&] {
        return worker.err_so_far().find("brindlemoor-node: task \"ti:vp-current:main\" completed (no Wasm ran)\n") !=
               std::string::npos;
    })) << worker.err_so_far();
    const auto processes = ws.run({"process", "list"}, env);
    EXPECT_NE(processes.out.find("  vp-current: completed, epoch 1\n"), std::string::npos) << processes.out;
    const auto logs = ws.run({"logs"}, env);
    EXPECT_NE(logs.out.find("stand-in node checked `build_main` and ran no Wasm"), std::string::npos) << logs.out;

    // Stopped, it leaves the node offline; another worker for it is online until the node is
    // revoked, and then ends.
    worker.signal(SIGTERM);
    worker.wait();
    EXPECT_TRUE(node_listed_as("  bench-1\n"));
    testkit::BackgroundProgram again({node_program, "--worker"}, ws.options(env));
    EXPECT_TRUE(node_listed_as("  bench-1: online\n")) << again.err_so_far();
    // Revoking the node makes the second worker end on its own with exit 1, so again.wait()
    // returns without a signal being sent.
    const auto revoked = ws.run({"node", "revoke", "--node", "bench-1", "--yes"}, env);
    ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
    const auto ended = again.wait();
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_NE(ended.err.find("brindlemoor-node: the coordinator no longer takes work from node bench-1: "),
              std::string::npos)
        << ended.err;
    // Once revoked, the node is no longer listed at all.
    EXPECT_EQ(ws.run({"node", "list"}, env).out.find("bench-1"), std::string::npos);
}

// A worker started where nothing says what it works for, or for a node never attached there.
TEST(LocalStandIn, AWorkerWithoutANodeToWorkForSaysWhatIsMissing) {
    const SessionStandIn stand_in;
    const std::string address = stand_in.coordinator.listen_address();
    const std::string node_program = (testkit::build_dir() / "brindlemoor-node").string();
    struct Case {
        std::string name;
        bool linked;
        int exit_code;
        std::string says;
    };
    // Without a project link the worker exits 2 and names the missing coordinator. With a link but
    // no attachment it exits 1 and prints the attach command for that scope and node id.
    const std::vector<Case> cases = {
        {"no project link", false, 2,
         "brindlemoor-node: no coordinator: pass --coordinator HOST:PORT, or start it in a directory that `brindlemoor "
         "project select` or `project init` linked to one\n"},
        {"a link but no attached node", true, 1,
         "and BRINDLEMOOR_NODE_PRIVATE_KEY is not set: attach it first with `brindlemoor node attach --coordinator " +
             address + " --tenant acme --project-id rocket --node bench-1`, or pass --enrollment-grant GRANT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh workspace, so the second case's link cannot leak into the first
        // or the reverse.
        e2e::Workspace ws;
        if (c.linked) ws.link("acme", "rocket", "ada", address);
        testkit::CliOptions options = ws.options({{"BRINDLEMOOR_NODE_ID", "bench-1"}});
        // The private key variable is removed so that a key set outside the test cannot stand in
        // for the missing attachment.
        options.env_unset.push_back("BRINDLEMOOR_NODE_PRIVATE_KEY");
        // Bounds each run to 20 seconds, so a worker that waits for assignments instead of ending
        // is killed rather than hanging the test.
        options.timeout_seconds = 20;
        const auto result = testkit::run_program({node_program, "--worker"}, options);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}
