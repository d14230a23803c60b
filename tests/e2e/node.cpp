// The node commands from the outside: the attach plan offline, the stored node credential,
// the signed attach against a coordinator stand-in that verifies the node's signatures with
// its public key, enroll, revoke, list and status. No private key may reach any output.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peer_checks.hpp"
#include "scripted_coordinator.hpp"
#include "signatures.hpp"
#include "state_changes.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"
#include "their_coordinator.hpp"

using Json = nlohmann::json;
using scripted::Action;
using scripted::Frame;
using scripted::ScriptedCoordinator;
namespace fs = std::filesystem;

namespace {

// RFC 8032, section 7.1, test 1.
const std::string kEnvPrivateKey = "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// The public key paired with kEnvPrivateKey. Both use the ed25519:<base64> form that the CLI's
// refusal message names.
const std::string kEnvPublicKey = "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// A working directory, and a PATH of stand-in programs only, so that what the plan detects
// does not depend on the machine running the tests.
class NodeWorkspace {
public:
    // The flags choose which scripted programs go into bin_: podman as a script that prints
    // "true", and git as a script that exits 0. With the default arguments only git is present, so
    // the container backend is not detected.
    explicit NodeWorkspace(bool podman = false, bool git = true) {
        fs::create_directories(bin_);
        if (podman) program("podman", "#!/bin/sh\necho true\n");
        if (git) program("git", "#!/bin/sh\nexit 0\n");
    }

    const fs::path& dir() const { return work_.path(); }
    // Named by the SHA-256 of the node id, as `sha256sum` gives it.
    fs::path credential(const std::string& node) const {
        // Credential file names are written out only for the node ids these tests use. Any other
        // id records a failure and falls back to the raw id as the file name.
        static const std::map<std::string, std::string> names = {
            {"n1", "676b8bb84ce7267dd520deca4811c8f10a53e636352f06987f42fe425acedd80"},
            {"n2", "0480a93d2e9b094b89e08e01976089ac18193af802c66b631cc8d2dc1bae8c88"},
            {"n9", "9d109e0c6a5ccedf2cd060f1437027e97d406cc9efb840b4a672deae19bade79"},
            {"n 1", "94c3fa0050c06e2e2130194c7bda0364a5242178dfb883b8a2a66f57b54d8c10"},
            {"n-reject", "99fc57e03fca28b4c21c0e9a03d5387df175eec1b9dfd7ed704c6606d842548b"},
        };
        const auto name = names.find(node);
        // The failure is non-fatal, so a path is still returned and the test carries on.
        if (name == names.end()) ADD_FAILURE() << "no credential name written out for node " << node;
        // The path is <dir>/.brindlemoor/nodes/<name>.json. Tests reach the nodes directory
        // through its parent_path.
        return dir() / ".brindlemoor/nodes" / ((name == names.end() ? node : name->second) + ".json");
    }

    // Launch options for the CLI: the workspace as working directory, the caller's variables, and
    // PATH set to bin_ so that only the scripted programs can be found.
    testkit::CliOptions options(std::map<std::string, std::string> env = {}) const {
        testkit::CliOptions options;
        options.cwd = dir();
        options.env = std::move(env);
        options.env["PATH"] = bin_.string();
        // Any identity or key variable the caller did not set is unset, so the host's HOSTNAME or
        // node key cannot change the default node id or the key choice. A variable the caller set,
        // even to an empty string, is passed through.
        for (const char* name : {"BRINDLEMOOR_NODE_ID", "HOSTNAME", "COMPUTERNAME", "BRINDLEMOOR_NODE_PRIVATE_KEY"})
            if (!options.env.count(name)) options.env_unset.push_back(name);
        return options;
    }

    // Runs the CLI in this workspace and records stdout and stderr together, so
    // expect_never_printed can later scan every run.
    testkit::CliResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        testkit::CliResult result = testkit::run_cli(args, options(std::move(env)));
        outputs_.push_back(result.out + result.err);
        return result;
    }

    // Every output of this workspace so far lacks the text.
    void expect_never_printed(const std::string& text) const {
        // Only runs made through run() are recorded. BackgroundCli processes started with
        // options() are not scanned.
        for (const auto& output : outputs_) EXPECT_EQ(output.find(text), std::string::npos) << output;
    }

private:
    // Writes the script into bin_ with mode 0755 so the CLI can run it through PATH.
    void program(const std::string& name, const std::string& script) {
        testkit::write_file(bin_ / name, script);
        fs::permissions(bin_ / name, fs::perms(0755));
    }

    // The directory the CLI runs in, under which .brindlemoor state is stored and listed by the
    // tests.
    testkit::TempDir work_;
    // The scripted programs live in a separate directory, so they never show up among the working
    // directory's entries, which some tests expect to be empty.
    testkit::TempDir tools_{"bm-bin"};
    // Declared after tools_, so tools_ is already constructed when this initializer reads its
    // path.
    fs::path bin_ = tools_.path() / "bin";
    // The combined stdout and stderr of each run(), in call order.
    std::vector<std::string> outputs_;
};

// Expects stderr to be empty and parses stdout as JSON. A non-JSON stdout makes Json::parse throw,
// and gtest reports that exception as a failure of the running test.
Json parsed(const testkit::CliResult& result) {
    EXPECT_EQ(result.err, "");
    return Json::parse(result.out);
}

// Reads the private_key string of a stored credential. at() throws if the member is absent, so
// callers use it only on files that hold a key.
std::string private_key_in(const fs::path& credential) {
    return Json::parse(testkit::read_file(credential)).at("private_key").get<std::string>();
}

// The request body of a received frame, without the envelope members authentication and
// request_id.
Json payload(const Frame& frame) { return frame.json().at("payload"); }

// A coordinator that attaches nodes and checks every node signature against the public key
// the node attached with.
struct VerifyingCoordinator {
    ScriptedCoordinator coordinator;
    // A later attach of the same id overwrites the entry, so each signature is checked against the
    // key most recently sent for that node. This is why a second workspace attaching n1 with a new
    // key still verifies.
    std::map<std::string, std::string> keys;  // node id -> public key

    // Rebuilds the signed message from node, operation, covered request and signature block with
    // e2e::node_signature_message, then checks the block's signature under public_key. Any
    // exception, such as a block without a signature member, turns into false, so the handler
    // still replies with verified false instead of failing.
    static bool verifies(const std::string& public_key, const Json& block, const std::string& node,
                         const std::string& operation, const Json& covered) {
        try {
            const std::string message = e2e::node_signature_message(node, operation, covered, block);
            return peer_checks::ed25519_verifies(public_key, message, block.at("signature").get<std::string>());
        } catch (const std::exception&) {
            return false;
        }
    }

    // Both attach forms record the node's public key before replying. The heartbeat and capability
    // report that follow are then checked against that key.
    VerifyingCoordinator() {
        // The plain attach and the enrollment exchange share one handler. Each handler captures
        // this, so the object must stay at its address while the coordinator serves requests.
        for (const char* operation : {"attach_node", "exchange_node_enrollment_grant"}) {
            coordinator.respond(operation, [this](const Frame& frame) {
                const Json request = payload(frame);
                keys[request.at("node").get<std::string>()] = request.at("public_key").get<std::string>();
                return Action::reply(Json{{"type", "node_attached"}, {"node", request.at("node")}});
            });
        }
        coordinator.respond("node_heartbeat", [this](const Frame& frame) {
            // The heartbeat carries its signature inside the request. The block is removed first,
            // and the rest of the request is what the signature covers.
            Json request = payload(frame);
            const Json block = request.at("node_signature");
            request.erase("node_signature");
            const std::string node = request.at("node").get<std::string>();
            return Action::reply(Json{{"type", "heartbeat_accepted"},
                                      {"verified", verifies(keys[node], block, node, "node_heartbeat", request)}});
        });
        // The stand-in names a signed request by the operation it wraps.
        coordinator.respond("report_node_capabilities", [this](const Frame& frame) {
            // Here the signed request is nested under request with the signature beside it, so
            // request is passed unchanged as the covered part.
            const Json wrapper = payload(frame);
            const std::string node = wrapper.at("node").get<std::string>();
            return Action::reply(Json{{"type", "capabilities_recorded"},
                                      {"verified", verifies(keys[node], wrapper.at("node_signature"), node,
                                                            "report_node_capabilities", wrapper.at("request"))}});
        });
    }
};

// A stored CLI session file for the working directory.
void write_session(const fs::path& dir, const std::string& coordinator, std::optional<std::string> secret) {
    // Writes a session for the given coordinator with fixed stored-tenant, stored-project and
    // stored-user values. Tests use those names to tell scope taken from the session apart from
    // scope typed on the command line or defaulted.
    e2e::StoredSession session = e2e::session_at(coordinator, std::move(secret));
    session.tenant = "stored-tenant";
    session.project = "stored-project";
    session.user = "stored-user";
    session.expiry_posture = "unknown_coordinator_session";
    session.created_at = 1700000000;
    // The same path that the damaged-session cases overwrite, so these tests and those cases work
    // on the same session file.
    testkit::write_file(dir / ".brindlemoor/session.json", session.text());
}

}  // namespace

// Without --coordinator, node attach only prints a plan. Each scope uses a fresh workspace and
// ends by checking that .brindlemoor was never created.
TEST(NodeAttachPlan, DetectsOverridesAndDisclosesOfflineWithoutWritingAnything) {
    {
        SCOPED_TRACE("no podman, no git, no options");
        // Neither podman nor git is on PATH. No container backend is reported, yet git is still
        // expected as detected but unavailable.
        NodeWorkspace ws(false, false);
        const auto r = ws.run({"node", "attach", "--json"});
        EXPECT_EQ(r.exit_code, 0);
        const Json plan = parsed(r);
        EXPECT_EQ(plan.at("node"), "node-local");
        EXPECT_EQ(plan.at("coordinator"), nullptr);
        EXPECT_EQ(plan.at("enrollment"), nullptr);
        // The base capability set when nothing is detected or requested; the later cases build on
        // it.
        EXPECT_EQ(plan.at("capabilities").at("capabilities"),
                  Json::parse(R"(["Command", "SourceFilesystem", "VfsArtifacts"])"));
        const Json& detection = plan.at("detection");
        EXPECT_EQ(detection.at("container_backend"), nullptr);
        EXPECT_EQ(detection.at("container_backend_reported"), false);
        EXPECT_EQ(detection.at("container_backend_available"), false);
        EXPECT_EQ(detection.at("command_backend"), "native-command");
        EXPECT_EQ(detection.at("source_provider_backends").at(1),
                  Json::parse(R"({"available": false, "detected": true, "provider": "git",
                     "reason": "source provider git was detected but its local helper is missing"})"));
        EXPECT_EQ(detection.at("source_provider_backends").at(0).at("available"), true);
        for (const char* list :
             {"manual_capability_overrides", "recognized_capability_overrides", "unrecognized_capability_overrides"})
            EXPECT_EQ(detection.at(list), Json::array()) << list;
        // Exactly two disclosures: the Command capability first, then the source_access grant.
        ASSERT_EQ(plan.at("grant_disclosures").size(), 2u);
        EXPECT_EQ(plan.at("grant_disclosures").at(0).at("capability"), "Command");
        EXPECT_EQ(plan.at("grant_disclosures").at(1).at("grant"), "source_access");
        EXPECT_FALSE(fs::exists(ws.dir() / ".brindlemoor")) << "planning stores nothing";
    }
    {
        SCOPED_TRACE("rootless podman, overrides, enrollment");
        // Both scripted programs are present. The --cap values include "network" and "Network" and
        // a kebab-case name, to check how overrides are spelled and merged.
        NodeWorkspace ws(true, true);
        const auto r = ws.run({"node", "attach", "--json", "--node", "n1", "--cap", "network", "--cap", "Network",
                               "--cap", "windows-command-dev", "--enrollment-grant", "grant-1", "--public-key", "k"});
        EXPECT_EQ(r.exit_code, 0);
        const Json plan = parsed(r);
        EXPECT_EQ(plan.at("node"), "n1");
        // Network appears only once although it was given twice. The expected order is compared
        // exactly, so any change in where overrides land fails this check.
        EXPECT_EQ(plan.at("capabilities").at("capabilities"),
                  Json::parse(R"(["Command", "Containers", "RootlessPodman", "SourceFilesystem", "Network",
                                  "VfsArtifacts", "WindowsCommandDev"])"));
        EXPECT_EQ(plan.at("capabilities").at("environment_backends"), Json::parse(R"(["Container"])"));
        EXPECT_EQ(plan.at("detection").at("container_backend"), "rootless-podman");
        EXPECT_EQ(plan.at("detection").at("container_backend_available"), true);
        // The recognized list holds each canonical name once, while the unrecognized list still
        // holds one Network entry. Both lists are compared exactly.
        EXPECT_EQ(plan.at("detection").at("recognized_capability_overrides"),
                  Json::parse(R"(["Network", "WindowsCommandDev"])"));
        EXPECT_EQ(plan.at("detection").at("unrecognized_capability_overrides"), Json::parse(R"(["Network"])"));
        // Each disclosure is flattened to grant/capability so the whole order is checked in one
        // comparison. WindowsCommandDev falls under the same native_command_execution grant as
        // Command.
        std::vector<std::string> order;
        for (const auto& d : plan.at("grant_disclosures"))
            order.push_back(d.at("grant").get<std::string>() + "/" + d.at("capability").get<std::string>());
        EXPECT_EQ(order, (std::vector<std::string>{"native_command_execution/Command",
                                                   "native_command_execution/WindowsCommandDev",
                                                   "network_access/Network", "source_access/SourceFilesystem"}));
        EXPECT_EQ(
            plan.at("enrollment"),
            (Json{{"grant", "grant-1"},
                  // The SHA-256 of "k", as `sha256sum` gives it.
                  {"public_key_fingerprint", "sha256:8254c329a92850f6d539dd376f4816ee2764517da5e0235514af433164480d7a"},
                  {"exchanges_short_lived_grant_for_long_lived_node_identity", true}}));

        // The text form of the command: a secrets override must add a secret_access disclosure
        // line, and planning still stores nothing.
        const auto text = ws.run({"node", "attach", "--node", "n1", "--cap", "secrets"});
        EXPECT_EQ(text.exit_code, 0);
        // rfind with position 0 returns 0 only when the output starts with the header.
        EXPECT_EQ(text.out.rfind("Brindlemoor node attach\nnode: n1\n", 0), 0u) << text.out;
        EXPECT_NE(text.out.find("container backend: rootless-podman (available)\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("grant secret_access: placed tasks may receive configured secret material "
                                "(policy-limited)\n"),
                  std::string::npos)
            << text.out;
        EXPECT_FALSE(fs::exists(ws.dir() / ".brindlemoor"));
    }
}

// The default node id is taken from BRINDLEMOOR_NODE_ID, then HOSTNAME, then COMPUTERNAME, and is
// otherwise node-local. The list snapshot, the attach plan and status must all agree on it.
TEST(NodeIdentity, DefaultNodeIdFromTheEnvironment) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string node;
    };
    // An empty BRINDLEMOOR_NODE_ID is kept as the id "" instead of falling through to HOSTNAME. A
    // value that is not valid text is skipped in favour of HOSTNAME, whose surrounding blanks are
    // kept.
    const std::vector<Case> cases = {
        {"nothing set", {}, "node-local"},
        {"node id first", {{"BRINDLEMOOR_NODE_ID", "n-env"}, {"HOSTNAME", "h"}, {"COMPUTERNAME", "c"}}, "n-env"},
        {"empty node id is kept", {{"BRINDLEMOOR_NODE_ID", ""}, {"HOSTNAME", "h"}}, ""},
        {"host name", {{"HOSTNAME", "h-host"}, {"COMPUTERNAME", "c"}}, "h-host"},
        {"computer name", {{"COMPUTERNAME", "c-win"}}, "c-win"},
        {"bytes that are no text are skipped", {{"BRINDLEMOOR_NODE_ID", "\xff\xfe"}, {"HOSTNAME", " h "}}, " h "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh workspace per case, whose options unset every identity variable the case leaves
        // out, so an earlier case or the host cannot affect the result.
        NodeWorkspace ws;
        const auto list = ws.run({"node", "list", "--json"}, c.env);
        EXPECT_EQ(list.exit_code, 0);
        const Json report = parsed(list);
        EXPECT_EQ(report.at("node"), c.node);
        EXPECT_EQ(report.at("status"), "local_capability_snapshot");
        EXPECT_EQ(report.at("command"), "node list");
        // Exactly four members: node, status, command and capabilities.
        EXPECT_EQ(report.size(), 4u);
        EXPECT_EQ(report.at("capabilities").at("capabilities"),
                  Json::parse(R"(["Command", "SourceFilesystem", "VfsArtifacts"])"));
        EXPECT_EQ(parsed(ws.run({"node", "attach", "--json"}, c.env)).at("node"), c.node);
        // An explicit node names the snapshot; the machine described is still this one.
        const Json status = parsed(ws.run({"node", "status", "--json", "--node", "other"}, c.env));
        EXPECT_EQ(status.at("node"), "other");
        EXPECT_EQ(status.at("command"), "node status");
        EXPECT_EQ(status.at("capabilities"), report.at("capabilities"));
    }
}

TEST(NodeAttach, SignsHeartbeatAndCapabilityReportWithTheStoredNodeKey) {
    VerifyingCoordinator stand_in;
    NodeWorkspace ws;
    // A stored session and a project link are ignored: the node authenticates by its own key.
    write_session(ws.dir(), stand_in.coordinator.tcp_endpoint(), "session-secret-value");
    testkit::write_file(ws.dir() / ".brindlemoor/project.json",
                        R"({"tenant":"acme","project":"rocket","user":"ada","coordinator":null})");

    const std::string endpoint = stand_in.coordinator.tcp_endpoint();
    // The first attach over TCP has no stored credential for n1, so it creates one.
    const auto r = ws.run({"node", "attach", "--json", "--coordinator", endpoint, "--node", "n1", "--cap", "network"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json report = parsed(r);
    EXPECT_EQ(report.at("command"), "node attach");
    EXPECT_EQ(report.at("node"), "n1");
    EXPECT_EQ(report.at("coordinator_response"), (Json{{"type", "node_attached"}, {"node", "n1"}}));
    EXPECT_EQ(report.at("heartbeat_response"), (Json{{"type", "heartbeat_accepted"}, {"verified", true}}));
    EXPECT_EQ(report.at("capability_response"), (Json{{"type", "capabilities_recorded"}, {"verified", true}}));
    // Three requests per attach: the attach, the heartbeat and the capability report.
    // coordinator_session_requests counts all three.
    EXPECT_EQ(report.at("boundary"), (Json{{"cli_contacted_coordinator", true},
                                           {"coordinator_address", endpoint},
                                           {"used_enrollment_exchange", false},
                                           {"coordinator_session_requests", 3}}));
    EXPECT_EQ(report.at("plan").at("coordinator"), endpoint);
    EXPECT_EQ(report.at("plan").at("enrollment"), nullptr);
    EXPECT_EQ(report.at("grant_disclosures"), report.at("plan").at("grant_disclosures"));

    const std::vector<Frame> frames = stand_in.coordinator.frames();
    // The frames are in the order sent. Only the attach goes out without authentication; both
    // follow-ups are signed with the node key, and request ids number the CLI's requests from
    // cli-1.
    ASSERT_EQ(frames.size(), 3u);
    std::vector<std::string> kinds, ids;
    for (const auto& frame : frames) {
        kinds.push_back(frame.json().at("authentication").at("kind").get<std::string>());
        ids.push_back(frame.json().at("request_id").get<std::string>());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"none", "node_signature", "node_signature"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"cli-1", "cli-2", "cli-3"}));
    // The attach scope is the CLI's default tenant and project, not acme/rocket from project.json
    // and not the stored-* values of the session written above.
    const Json attach = payload(frames[0]);
    EXPECT_EQ(attach.at("tenant"), "tenant") << "the scope is sent as typed, defaults included";
    EXPECT_EQ(attach.at("project"), "project");
    EXPECT_FALSE(attach.contains("enrollment_grant"));
    const Json heartbeat = payload(frames[1]);
    // Each nonce is prefixed by its operation, spelled differently for the two operations:
    // node-heartbeat- and report_node_capabilities-.
    EXPECT_EQ(heartbeat.at("node_signature").at("nonce").get<std::string>().rfind("node-heartbeat-", 0), 0u);
    const Json wrapper = payload(frames[2]);
    EXPECT_FALSE(wrapper.at("request").contains("node_signature"));
    EXPECT_EQ(wrapper.at("node_signature").at("nonce").get<std::string>().rfind("report_node_capabilities-", 0), 0u);
    // The reported capabilities are the plan's. The --cap network override sits at index 2, after
    // Command and SourceFilesystem.
    EXPECT_EQ(wrapper.at("request").at("capabilities"), report.at("plan").at("capabilities"));
    EXPECT_EQ(wrapper.at("request").at("capabilities").at("capabilities").at(2), "Network");

    // The key was created once, owner-only, and is what the coordinator was told.
    const fs::path credential = ws.credential("n1");
    EXPECT_EQ(testkit::file_mode(credential.parent_path()), 0700u);
    EXPECT_EQ(testkit::file_mode(credential), 0600u);
    const Json stored = Json::parse(testkit::read_file(credential));
    // The stored public key is the one the attach sent, which ties the file to the key the
    // coordinator verified against.
    EXPECT_EQ(stored.at("public_key"), attach.at("public_key"));
    const std::string private_key = stored.at("private_key").get<std::string>();

    // Again, over HTTP: the same key, the file untouched.
    struct stat before {};
    // The stat times are compared together with the bytes, because a rewrite with identical bytes
    // would still change the modification time. Equal times show the second attach only read the
    // file.
    ASSERT_EQ(::stat(credential.c_str(), &before), 0);
    const std::string bytes = testkit::read_file(credential);
    const auto again =
        ws.run({"node", "attach", "--coordinator", stand_in.coordinator.http_endpoint(), "--node", "n1"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out.rfind("Brindlemoor node attach\nnode: n1\n", 0), 0u) << again.out;
    EXPECT_NE(again.out.find("coordinator response: node_attached"), std::string::npos) << again.out;
    // Frames 3 to 5 belong to this run: index 3 is its attach and index 4 its heartbeat.
    ASSERT_EQ(stand_in.coordinator.frames().size(), 6u);
    EXPECT_EQ(payload(stand_in.coordinator.frames()[3]).at("public_key"), stored.at("public_key"));
    EXPECT_EQ(payload(stand_in.coordinator.frames()[4]).at("type"), "node_heartbeat");
    struct stat after {};
    ASSERT_EQ(::stat(credential.c_str(), &after), 0);
    EXPECT_EQ(testkit::read_file(credential), bytes);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // One key per node id and directory: another id here gets a file and key of its own, the
    // same id in another directory another key; each attach verifies under the key it sent.
    const auto second = ws.run({"node", "attach", "--json", "--coordinator", endpoint, "--node", "n2"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(parsed(second).at("heartbeat_response").at("verified"), true);
    // n1 and n2 each have one file, so the nodes directory has exactly two entries.
    EXPECT_EQ(testkit::directory_entries(credential.parent_path()).size(), 2u);
    const std::string second_key = private_key_in(ws.credential("n2"));
    EXPECT_NE(second_key, private_key);
    EXPECT_EQ(testkit::read_file(credential), bytes) << "another node's attach leaves this credential alone";

    // Another workspace with the same node id gets a key of its own. The coordinator's map now
    // holds that key for n1, and both signatures must still verify.
    NodeWorkspace elsewhere;
    const auto moved = elsewhere.run({"node", "attach", "--json", "--coordinator", endpoint, "--node", "n1"});
    ASSERT_EQ(moved.exit_code, 0) << moved.err;
    const Json moved_report = parsed(moved);
    EXPECT_EQ(moved_report.at("heartbeat_response").at("verified"), true);
    EXPECT_EQ(moved_report.at("capability_response").at("verified"), true);
    const std::string elsewhere_key = private_key_in(elsewhere.credential("n1"));
    EXPECT_NE(elsewhere_key, private_key);
    // Twelve frames, three per attach: n1 over TCP, n1 over HTTP, n2, then this run. Index 9 is
    // this run's attach.
    ASSERT_EQ(stand_in.coordinator.frames().size(), 12u);
    const Json moved_attach = payload(stand_in.coordinator.frames()[9]);
    EXPECT_EQ(moved_attach.at("public_key"), testkit::ed25519_public_key(elsewhere_key));
    EXPECT_NE(moved_attach.at("public_key"), stored.at("public_key"));
    EXPECT_EQ(testkit::file_mode(elsewhere.credential("n1")), 0600u);

    // substr(8) drops the eight-character "ed25519:" prefix that every key shares, so only the
    // base64 body is searched for in every recorded output of both workspaces.
    for (const std::string& key : {private_key, second_key, elsewhere_key}) {
        ws.expect_never_printed(key.substr(8));
        elsewhere.expect_never_printed(key.substr(8));
    }
}

TEST(NodeAttach, EnrollmentExchangeWithTheKeyFromTheEnvironment) {
    VerifyingCoordinator stand_in;
    NodeWorkspace ws;
    // A damaged credential of the same node is neither read nor replaced.
    testkit::write_file(ws.credential("n2"), "{ damaged");
    // The private key comes from the environment and the matching public key is passed with a
    // grant, so the attach becomes an enrollment exchange under the typed tenant and project.
    const auto r = ws.run(
        {"node", "attach", "--json", "--coordinator", stand_in.coordinator.tcp_endpoint(), "--node", "n2", "--tenant",
         "acme", "--project-id", "rocket", "--enrollment-grant", "grant-xyz", "--public-key", kEnvPublicKey},
        {{"BRINDLEMOOR_NODE_PRIVATE_KEY", kEnvPrivateKey}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json report = parsed(r);
    EXPECT_EQ(report.at("boundary").at("used_enrollment_exchange"), true);
    EXPECT_EQ(report.at("heartbeat_response").at("verified"), true);
    EXPECT_EQ(report.at("capability_response").at("verified"), true);
    // The SHA-256 of the public key text, as `sha256sum` gives it.
    EXPECT_EQ(report.at("plan").at("enrollment").at("public_key_fingerprint"),
              "sha256:dc2837f7ac39707cf417d351e6546b2be1dd3b92f5bea391601f00c93169ddbd");
    const auto frames = stand_in.coordinator.frames();
    ASSERT_EQ(frames.size(), 3u);
    // The exchange carries the grant and the scope given on the command line. It authenticates by
    // grant rather than by node signature.
    EXPECT_EQ(payload(frames[0]), (Json{{"type", "exchange_node_enrollment_grant"},
                                        {"tenant", "acme"},
                                        {"project", "rocket"},
                                        {"node", "n2"},
                                        {"public_key", kEnvPublicKey},
                                        {"enrollment_grant", "grant-xyz"}}));
    EXPECT_EQ(frames[0].json().at("authentication"), (Json{{"kind", "node_enrollment_grant"}, {"node", "n2"}}));
    // The heartbeat that follows keeps the acme scope.
    EXPECT_EQ(payload(frames[1]).at("tenant"), "acme");
    // The damaged file keeps its bytes and no second file appears beside it, so the key from the
    // environment was used without storing anything.
    EXPECT_EQ(testkit::read_file(ws.credential("n2")), "{ damaged");
    EXPECT_EQ(testkit::directory_entries(ws.dir() / ".brindlemoor/nodes").size(), 1u);

    // Without anything stored, the environment's key creates nothing.
    NodeWorkspace fresh;
    const auto clean =
        fresh.run({"node", "attach", "--coordinator", stand_in.coordinator.tcp_endpoint(), "--node", "n3"},
                  {{"BRINDLEMOOR_NODE_PRIVATE_KEY", kEnvPrivateKey}});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_FALSE(fs::exists(fresh.dir() / ".brindlemoor"));
    ws.expect_never_printed(kEnvPrivateKey.substr(8));
    fresh.expect_never_printed(kEnvPrivateKey.substr(8));
}

// A .brindlemoor that is a symbolic link may be read through, but the CLI refuses to create a
// credential through it.
TEST(NodeAttach, LinkedStateDirectoryIsReadButNeverStoredThrough) {
    VerifyingCoordinator stand_in;
    const std::string endpoint = stand_in.coordinator.tcp_endpoint();
    NodeWorkspace ws;
    testkit::TempDir served;  // where a cloned repository's link points
    const fs::path state_dir = ws.dir() / ".brindlemoor";
    fs::create_directory_symlink(served.path(), state_dir);
    // The refusal comes before any request: exit 1, nothing on stdout, one error line, and nothing
    // written behind the link.
    const auto refused = ws.run({"node", "attach", "--coordinator", endpoint, "--node", "n1"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Error (unknown, exit 1): refusing to store node credential through symbolic-link directory " +
                  state_dir.string() + "\n");
    EXPECT_TRUE(testkit::directory_entries(served.path()).empty());
    EXPECT_TRUE(stand_in.coordinator.frames().empty());

    // A credential already behind the link is read and used as before.
    NodeWorkspace maker;
    // A real credential is made in another workspace and copied behind the link, so the next
    // attach finds a stored key instead of having to create one.
    ASSERT_EQ(maker.run({"node", "attach", "--coordinator", endpoint, "--node", "n1"}).exit_code, 0);
    fs::create_directories(served / "nodes");
    fs::copy_file(maker.credential("n1"), served / "nodes" / maker.credential("n1").filename());
    const auto r = ws.run({"node", "attach", "--json", "--coordinator", endpoint, "--node", "n1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parsed(r).at("heartbeat_response").at("verified"), true);
    const auto frames = stand_in.coordinator.frames();
    // Frames 0 to 2 came from maker and 3 to 5 from ws. Equal public keys show that ws used the
    // copied credential.
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(payload(frames[3]).at("public_key"), payload(frames[0]).at("public_key"));
    ws.expect_never_printed(private_key_in(maker.credential("n1")).substr(8));
}

// Two first attaches of one node from one directory: the first is stopped the moment it puts
// anything into the credential directory, and the second runs meanwhile. It must use the key the
// first one stores (the credential is looked for again under the lock of `.brindlemoor`),
// instead of storing its own and leaving the first one unable to store its key. What a writer
// killed outright left of the credential, the private key in it, goes with the first store.
TEST(NodeAttach, TwoFirstAttachesOfOneNodeShareOneKey) {
    ScriptedCoordinator coordinator;
    // Every request gets the same accepting reply, so both attaches run to the end without
    // per-operation scripting.
    coordinator.fallback(Action::reply(Json{{"type", "accepted"}}));
    NodeWorkspace ws;
    const fs::path nodes = ws.dir() / ".brindlemoor/nodes";
    // A temporary file named like a credential store in progress, carrying the pid of a process
    // that is not running. The final listing expects it to be gone.
    const fs::path left =
        nodes / ("." + ws.credential("n1").filename().string() + ".tmp-" + std::to_string(e2e::unused_pid()) + "-0-5");
    testkit::write_file(left, "left by a killed writer");
    // The watch is set up before either process starts, so the first change in the nodes directory
    // cannot be missed.
    e2e::DirectoryWatch watch(nodes);
    const std::vector<std::string> args{"node",   "attach", "--coordinator", coordinator.tcp_endpoint(),
                                        "--node", "n1",     "--json"};

    testkit::BackgroundCli first(args, ws.options());
    // The predicate accepts every event, so the first process is stopped at the first change in
    // the directory. stopped records whether that happened.
    const bool stopped =
        watch.act_when([](const std::string&, std::uint32_t) { return true; }, [&] { first.signal(SIGSTOP); });
    // Started only after the first is stopped, so the second meets whatever the first left half
    // done.
    testkit::BackgroundCli second(args, ws.options());
    // It ends now unless it waits for the first one's lock.
    ASSERT_TRUE(testkit::eventually(
        [&] { return !testkit::process_running(second.pid()) || e2e::waits_for_a_lock(second.pid()); }, 30));
    // The first resumes only after the second has either ended or blocked, which fixes the
    // interleaving the test is about.
    first.signal(SIGCONT);
    const auto first_result = first.wait(60);
    const auto second_result = second.wait(60);
    // stopped is asserted only after both waits, so both background processes are reaped even when
    // the stop never happened.
    ASSERT_TRUE(stopped);
    EXPECT_EQ(first_result.exit_code, 0) << first_result.err;
    EXPECT_EQ(second_result.exit_code, 0) << second_result.err;
    // Two attach_node requests carrying the same public key show that the second attach took the
    // key the first one stored.
    std::vector<Json> attached;
    for (const Frame& frame : coordinator.frames())
        if (frame.operation == "attach_node") attached.push_back(payload(frame).at("public_key"));
    ASSERT_EQ(attached.size(), 2u);
    EXPECT_EQ(attached[0], attached[1]);
    EXPECT_EQ(Json::parse(testkit::read_file(ws.credential("n1"))).at("public_key"), attached[0]);
    // Only the credential remains: the leftover file and any temporary files of both runs are
    // gone.
    EXPECT_EQ(testkit::directory_entries(nodes), std::vector<std::string>{ws.credential("n1").filename().string()});
}

// Each refusal comes before the request it concerns; the refusal of an argument (the node id,
// the coordinator's address, a public key that no key known here matches) before anything is
// written: no `.brindlemoor`, no lock file, no credential. An address is refused as connecting
// to it refuses it, with the same line and exit status as a command that only connects.
TEST(NodeAttach, RefusalsStopBeforeTheRequestTheyConcern) {
    struct Case {
        std::string name;
        std::function<void(NodeWorkspace&)> prepare;
        std::vector<std::string> extra;
        std::map<std::string, std::string> env;
        int exit_code;
        std::string message;  // the error line; {path} is the credential of n1
        // How many requests the coordinator must have received. 0 means the refusal came before
        // the attach went out.
        std::size_t frames;
        bool as_process_list = false;  // `process list` to the same --coordinator fails alike
    };
    // Turns n1's credential path into a symbolic link to a real file, which the CLI must refuse to
    // read through.
    auto plant_link = [](NodeWorkspace& ws) {
        testkit::write_file(ws.dir() / "real.json", "{}");
        fs::create_directories(ws.credential("n1").parent_path());
        fs::create_symlink(ws.dir() / "real.json", ws.credential("n1"));
    };
    // Attaches n9 through a separate accepting coordinator, then renames its credential to n1's
    // name. The file is valid but names the wrong node.
    auto plant_other = [](NodeWorkspace& ws) {
        ScriptedCoordinator accepting;
        accepting.fallback(Action::reply(Json{{"type", "accepted"}}));
        ASSERT_EQ(ws.run({"node", "attach", "--coordinator", accepting.tcp_endpoint(), "--node", "n9"}).exit_code, 0);
        fs::rename(ws.credential("n9"), ws.credential("n1"));
    };
    // The two --public-key cases get the same message whether the key differs by a trailing blank
    // or no private key is known at all. The error-reply case is the only one whose attach request
    // goes out, so it alone expects one frame.
    std::vector<Case> cases = {
        {"public key with a trailing blank",
         nullptr,
         {"--public-key", kEnvPublicKey + " "},
         {{"BRINDLEMOOR_NODE_PRIVATE_KEY", kEnvPrivateKey}},
         1,
         "Error (unknown, exit 1): node attach --public-key must match BRINDLEMOOR_NODE_PRIVATE_KEY or the stored "
         "local node credential",
         0},
        {"public key with no key known",
         nullptr,
         {"--public-key", kEnvPublicKey},
         {},
         1,
         "Error (unknown, exit 1): node attach --public-key must match BRINDLEMOOR_NODE_PRIVATE_KEY or the stored "
         "local node credential",
         0},
        {"key in the environment is no key",
         nullptr,
         {},
         {{"BRINDLEMOOR_NODE_PRIVATE_KEY", "hunter2"}},
         1,
         "Error (unknown, exit 1): node private key must use ed25519:<base64> encoding",
         0},
        {"credential is a link",
         plant_link,
         {},
         {},
         1,
         "Error (unknown, exit 1): refusing to read node credential through symbolic link {path}",
         0},
        {"credential is a directory",
         [](NodeWorkspace& ws) { fs::create_directories(ws.credential("n1")); },
         {},
         {},
         1,
         "Error (unknown, exit 1): node credential path {path} is not a regular file",
         0},
        {"credential of another node",
         plant_other,
         {},
         {},
         1,
         "Error (unknown, exit 1): stored node credential {path} belongs to node n9 instead of n1",
         0},
        {"error reply to the attach",
         nullptr,
         {"--node", "n-reject"},
         {},
         1,
         R"(Error (unknown, exit 1): coordinator error (unknown, exit 1): {"message":"node rejected","type":"error"})",
         1},
        {"node id with a blank",
         nullptr,
         {"--node", "n 1"},
         {},
         1,
         "Error (unknown, exit 1): NodeId is invalid: only ASCII letters, digits, '-', '_', '.', ':', '/', '@', and '+' "
         "are allowed",
         0},
    };
    // Addresses that connecting refuses on their face, before any lookup or socket.
    const auto refused = [](const std::string& endpoint, const std::string& cause) {
        // Every connect refusal carries the connectivity category and exit 25, the same pair that
        // machine_error gives for "connectivity".
        return "Error (connectivity, exit 25): failed to connect to coordinator " + endpoint + ": " + cause;
    };
    // These addresses are refused as insecure, and the cause repeats the endpoint as given.
    const auto insecure = [&](const std::string& endpoint) {
        return refused(endpoint, "insecure remote coordinator endpoint is forbidden: " + endpoint);
    };
    const auto no_port = [&](const std::string& endpoint, const std::string& address) {
        const std::string io = "invalid socket address " + address + ": invalid port value";
        return refused(endpoint, "coordinator transport I/O failed: " + io + ": " + io);
    };
    // These come from the HTTP library under category unknown with exit 1, not connectivity.
    const std::string bad_url =
        "Error (unknown, exit 1): coordinator HTTP request failed: URL using bad/illegal format or missing URL";
    const std::vector<std::pair<std::string, std::string>> addresses = {
        {"127.0.0.1:99999", no_port("127.0.0.1:99999", "127.0.0.1:99999")},
        {"127.0.0.1:abc", no_port("127.0.0.1:abc", "127.0.0.1:abc")},
        {"127.0.0.1:", no_port("127.0.0.1:", "127.0.0.1:")},
        {"brindlemoor+tcp://127.0.0.1:99999", no_port("brindlemoor+tcp://127.0.0.1:99999", "127.0.0.1:99999")},
        {"localhost:7000/x", no_port("localhost:7000/x", "localhost:7000/x")},
        {":8080", insecure(":8080")},
        {"ftp://x", insecure("ftp://x")},
        {"http://192.0.2.1:9", insecure("http://192.0.2.1:9")},
        {"http://example.com", insecure("http://example.com")},
        {"http://", refused("http://", "invalid coordinator endpoint: http:")},
        {"https://", refused("https://", "invalid coordinator endpoint: https:")},
        // URLs the HTTP library refuses before it looks anything up.
        {"http://localhost:99999", bad_url},
        {"https://bad host.invalid", bad_url},
        {"https://[zz]:443", bad_url},
        {"https://ex\xC3\xA4mple.invalid", bad_url},  // a host name with no ASCII form here
    };
    for (const auto& [address, message] : addresses) {
        const int exit_code = message == bad_url ? 1 : 25;
        cases.push_back({address, nullptr, {"--coordinator", address}, {}, exit_code, message, 0, true});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh coordinator per case: n-reject gets an error reply, and every other node is
        // attached.
        ScriptedCoordinator coordinator;
        coordinator.respond("attach_node", [](const Frame& frame) {
            if (payload(frame).at("node") == "n-reject") return Action::error("node rejected");
            return Action::reply(Json{{"type", "node_attached"}});
        });
        NodeWorkspace ws;
        if (c.prepare) c.prepare(ws);
        // Builds "node attach --coordinator <endpoint> --node n1 <extra>", prepending only the
        // options a case left out. Each insert goes to the front, so inserting node attach last
        // puts it first.
        std::vector<std::string> args = c.extra;
        auto given = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
        if (!given("--node")) args.insert(args.begin(), {"--node", "n1"});
        if (!given("--coordinator")) args.insert(args.begin(), {"--coordinator", coordinator.tcp_endpoint()});
        args.insert(args.begin(), {"node", "attach"});
        // The node actually used, whether given by the case or defaulted, for the credential check
        // below.
        const std::string node = *(std::find(args.begin(), args.end(), "--node") + 1);
        const auto r = ws.run(args, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, "");
        std::string expected = c.message;
        // {path} is replaced with n1's credential path; 6 is the length of the placeholder.
        if (auto at = expected.find("{path}"); at != std::string::npos)
            expected.replace(at, 6, ws.credential("n1").string());
        EXPECT_EQ(r.err, expected + "\n");
        EXPECT_EQ(coordinator.frames().size(), c.frames);
        // When the attach went out, the key created for it is kept. When nothing was sent and the
        // case prepared nothing, the working directory must be empty, which rules out a
        // .brindlemoor, a lock file or a credential.
        if (c.frames > 0) {
            EXPECT_TRUE(fs::exists(ws.credential(node))) << "a key created by this run stays";
        } else if (!c.prepare) {
            EXPECT_EQ(testkit::directory_entries(ws.dir()), std::vector<std::string>{}) << "a refusal writes nothing";
        }
        if (c.as_process_list) {
            // With a session of that coordinator, so that it gets as far as its request.
            const std::string endpoint = *(std::find(args.begin(), args.end(), "--coordinator") + 1);
            NodeWorkspace lister;
            // A session for that exact endpoint takes process list past the session lookup to the
            // connection itself. Both commands then fail on the address alone, with the same
            // stderr and exit code.
            write_session(lister.dir(), endpoint, "session-secret-value");
            const auto listed = lister.run({"process", "list", "--coordinator", endpoint});
            EXPECT_EQ(listed.exit_code, r.exit_code);
            EXPECT_EQ(listed.out, "");
            EXPECT_EQ(listed.err, r.err);
        }
        // Scans every credential a case may have produced. Symbolic links, directories and files
        // of two bytes or fewer, such as "{}", are skipped because they hold no key.
        for (const std::string id : {"n1", "n 1", "n9", "n-reject"}) {
            const fs::path credential = ws.credential(id);
            if (fs::is_regular_file(fs::symlink_status(credential)) && testkit::read_file(credential).size() > 2) {
                ws.expect_never_printed(private_key_in(credential).substr(8));
            }
        }
        ws.expect_never_printed(kEnvPrivateKey.substr(8));
    }
}

// The local stand-in coordinator serves the node commands as they send their requests: a grant
// from `node enroll` is exchanged once by `node attach`, a bare attach is a trusted request,
// the heartbeat and the capability report verify under the key each node attached with, and
// the listing and the revocation see the attached nodes.
TEST(NodeAttach, TheLocalStandInExchangesAGrantOnceAndKnowsTheNodesItAttached) {
    const e2e::TheirCoordinator stand_in;
    const std::string address = stand_in.listen_address();
    NodeWorkspace ws;
    // node enroll against this coordinator yields the grant that the attaches below use.
    const auto enroll = ws.run({"node", "enroll", "--json", "--coordinator", address});
    ASSERT_EQ(enroll.exit_code, 0) << enroll.err;
    const std::string grant = parsed(enroll).at("enrollment_grant").at("grant").get<std::string>();

    struct Attach {
        std::string name;
        std::string node;
        std::vector<std::string> extra;
        int exit_code;
        std::string refusal;  // in the error line
    };
    // The order matters: n1 spends the grant, so reusing it for n2 fails, an invented grant fails,
    // and only then does n2 attach without a grant.
    const std::vector<Attach> attaches = {
        {"with the grant", "n1", {"--enrollment-grant", grant}, 0, ""},
        {"the same grant again", "n2", {"--enrollment-grant", grant}, 1, "node enrollment grant was already used"},
        {"a grant never made", "n2", {"--enrollment-grant", "grant-made-up"}, 1, "node enrollment grant is not known"},
        {"without a grant", "n2", {}, 0, ""},
    };
    std::map<std::string, Json> capabilities;
    for (const auto& a : attaches) {
        SCOPED_TRACE(a.name);
        std::vector<std::string> args{"node", "attach", "--json", "--coordinator", address, "--node", a.node};
        args.insert(args.end(), a.extra.begin(), a.extra.end());
        const auto r = ws.run(args);
        ASSERT_EQ(r.exit_code, a.exit_code) << r.err;
        // A refused attach prints nothing on stdout, and only a substring of stderr is checked.
        if (a.exit_code != 0) {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(a.refusal), std::string::npos) << r.err;
            continue;
        }
        const Json report = parsed(r);
        EXPECT_EQ(report.at("coordinator_response").at("type"), "node_attached");
        // enrollment_exchanged is true exactly for the attach that passed a grant.
        EXPECT_EQ(report.at("coordinator_response").at("enrollment_exchanged"), !a.extra.empty());
        // This coordinator's replies name the node instead of carrying a verified flag.
        EXPECT_EQ(report.at("heartbeat_response"), (Json{{"type", "heartbeat_accepted"}, {"node", a.node}}));
        EXPECT_EQ(report.at("capability_response"), (Json{{"type", "capabilities_recorded"}, {"node", a.node}}));
        capabilities[a.node] = report.at("plan").at("capabilities");
    }

    // node status --node n1 still returns both descriptors, not only n1's, so both commands go
    // through the same checks.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"node", "list"}, {"node", "status", "--node", "n1"}}) {
        SCOPED_TRACE(words[1]);
        std::vector<std::string> args = words;
        args.insert(args.end(), {"--json", "--coordinator", address});
        const auto r = ws.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Json descriptors = parsed(r).at("response").at("descriptors");
        ASSERT_EQ(descriptors.size(), 2u) << descriptors;
        std::map<std::string, Json> by_node;
        for (const auto& d : descriptors) by_node[d.at("node").get<std::string>()] = d;
        // attached_by tells the grant exchange apart from the grant-less attach.
        EXPECT_EQ(by_node["n1"].at("attached_by"), "enrollment_grant");
        EXPECT_EQ(by_node["n2"].at("attached_by"), "local_trusted_attach");
        for (const char* node : {"n1", "n2"}) {
            // The coordinator holds each node's stored public key and the capabilities from its
            // plan, and a heartbeat time as an unsigned number.
            EXPECT_EQ(by_node[node].at("public_key"),
                      Json::parse(testkit::read_file(ws.credential(node))).at("public_key"));
            EXPECT_EQ(by_node[node].at("capabilities"), capabilities[node]) << node;
            EXPECT_TRUE(by_node[node].at("last_heartbeat_epoch_seconds").is_number_unsigned()) << node;
        }
    }

    // --yes is required to revoke. Afterwards the listing holds only n1.
    const auto revoke = ws.run({"node", "revoke", "--json", "--yes", "--node", "n2", "--coordinator", address});
    ASSERT_EQ(revoke.exit_code, 0) << revoke.err;
    EXPECT_EQ(parsed(revoke).at("credential_revoked"), true);
    const Json left =
        parsed(ws.run({"node", "list", "--json", "--coordinator", address})).at("response").at("descriptors");
    ASSERT_EQ(left.size(), 1u) << left;
    EXPECT_EQ(left[0].at("node"), "n1");
    for (const char* node : {"n1", "n2"}) ws.expect_never_printed(private_key_in(ws.credential(node)).substr(8));
}

TEST(NodeEnroll, GrantFromTheCoordinatorUnderTheNodeScope) {
    {
        SCOPED_TRACE("offline");
        NodeWorkspace ws;
        const auto r = ws.run({"node", "enroll", "--json"});
        EXPECT_EQ(r.exit_code, 0);
        // Without a coordinator, enroll reports requires_coordinator with a default lifetime of
        // 900 seconds and no grant.
        EXPECT_EQ(parsed(r), Json::parse(R"({"command": "node enroll", "status": "requires_coordinator",
          "external_website_required": false, "requested_ttl_seconds": 900, "enrollment_grant": null,
          "reason": "enrollment grants are generated by the coordinator and cannot be planned client-side"})"));
    }
    struct Case {
        std::string name;
        std::function<void(NodeWorkspace&, const ScriptedCoordinator&)> prepare;
        std::vector<std::string> args;  // after "node enroll --json"; {endpoint} is the stand-in's
        Json reply;
        Json request;   // the payload the stand-in received
        Json expected;  // members of the report besides response and the fixed ones
    };
    // Case 1 sends --ttl-seconds 0 as 0. Case 2 copies reply members into the grant as they arrive
    // (null tenant, numeric project), but ttl_seconds stays the requested 900 and user stays the
    // CLI's. Case 3 takes the coordinator from a secretless session. In case 4 a session secret
    // switches to the authenticated wrapper, and the scope comes from the session over --tenant
    // acme.
    const std::vector<Case> cases = {
        {"loopback, trusted form, lifetime 0",
         nullptr,
         {"--coordinator", "{endpoint}", "--tenant", "acme", "--ttl-seconds", "0"},
         Json{{"type", "anything"}, {"grant", "g-1"}},
         Json{{"type", "create_node_enrollment_grant"},
              {"tenant", "acme"},
              {"project", "project"},
              {"actor_user", "user"},
              {"ttl_seconds", 0}},
         Json::parse(R"({"tenant": "acme", "project": "project", "user": "user", "enrollment_grant": {
            "grant": "g-1", "tenant": "acme", "project": "project", "user": "user", "scope": "node:attach",
            "ttl_seconds": 0, "expires_at_epoch_seconds": null, "short_lived": true,
            "exchange_for_persistent_node_identity": true, "node_credentials_separate_from_user_session": true}})")},
        {"reply members copied as they stand, lifetime never taken from the reply",
         nullptr,
         {"--coordinator", "{endpoint}"},
         Json{{"grant", "g-2"},
              {"tenant", nullptr},
              {"project", 7},
              {"scope", "node:attach:once"},
              {"expires_at_epoch_seconds", 1900000000},
              {"ttl_seconds", 60},
              {"user", "not-used"}},
         Json{{"type", "create_node_enrollment_grant"},
              {"tenant", "tenant"},
              {"project", "project"},
              {"actor_user", "user"},
              {"ttl_seconds", 900}},
         Json::parse(R"({"tenant": "tenant", "project": "project", "user": "user", "enrollment_grant": {
            "grant": "g-2", "tenant": null, "project": 7, "user": "user", "scope": "node:attach:once",
            "ttl_seconds": 900, "expires_at_epoch_seconds": 1900000000, "short_lived": true,
            "exchange_for_persistent_node_identity": true, "node_credentials_separate_from_user_session": true}})")},
        {"session without a secret names the coordinator and fills defaults",
         [](NodeWorkspace& ws, const ScriptedCoordinator& c) {
             write_session(ws.dir(), c.tcp_endpoint(), std::nullopt);
         },
         {"--tenant", "acme", "--user", "user"},
         Json{{"grant", "g-3"}},
         Json{{"type", "create_node_enrollment_grant"},
              {"tenant", "acme"},
              {"project", "stored-project"},
              {"actor_user", "stored-user"},
              {"ttl_seconds", 900}},
         Json{{"tenant", "acme"}, {"project", "stored-project"}, {"user", "stored-user"}}},
        {"session with a secret for this coordinator authenticates and supplies the scope",
         [](NodeWorkspace& ws, const ScriptedCoordinator& c) {
             write_session(ws.dir(), c.tcp_endpoint(), "s3cret-value");
         },
         {"--coordinator", "{endpoint}", "--tenant", "acme"},
         Json{{"grant", "g-4"}},
         Json{{"type", "authenticated"},
              {"session_secret", "s3cret-value"},
              {"request", {{"type", "create_node_enrollment_grant"}, {"ttl_seconds", 900}}}},
         Json{{"tenant", "stored-tenant"}, {"project", "stored-project"}, {"user", "stored-user"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("create_node_enrollment_grant", Action::reply(c.reply));
        NodeWorkspace ws;
        if (c.prepare) c.prepare(ws, coordinator);
        std::vector<std::string> args{"node", "enroll", "--json"};
        // {endpoint} is replaced with this case's TCP endpoint, so each case can use its own
        // coordinator.
        for (auto arg : c.args) args.push_back(arg == "{endpoint}" ? coordinator.tcp_endpoint() : arg);
        const auto r = ws.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Json report = parsed(r);
        ASSERT_EQ(coordinator.frames().size(), 1u);
        EXPECT_EQ(payload(coordinator.frames()[0]), c.request);
        EXPECT_EQ(report.at("response"), c.reply);
        EXPECT_EQ(report.at("coordinator"), coordinator.tcp_endpoint());
        EXPECT_EQ(report.at("status"), "created");
        EXPECT_EQ(report.at("coordinator_session_requests"), 1);
        EXPECT_EQ(report.at("external_website_required"), false);
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(report.at(key), value) << key;
        // Exactly ten members; the loop above checks only those listed in expected.
        EXPECT_EQ(report.size(), 10u);
        // Run for every case, including those whose session holds no secret.
        ws.expect_never_printed("s3cret-value");
    }

    // A grant that is not a string counts as no grant: exit 1 with a fixed error line.
    ScriptedCoordinator coordinator;
    coordinator.script("create_node_enrollment_grant", Action::reply(Json{{"type", "grant"}, {"grant", 17}}));
    NodeWorkspace ws;
    const auto no_grant = ws.run({"node", "enroll", "--coordinator", coordinator.tcp_endpoint()});
    EXPECT_EQ(no_grant.exit_code, 1);
    EXPECT_EQ(no_grant.err, "Error (unknown, exit 1): coordinator did not return its generated enrollment grant\n");
}

TEST(NodeRevoke, ConfirmsFirstThenRevokesUnderTheNodeScope) {
    // node revoke and admin revoke-node both report command "node revoke".
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"node", "revoke"}, {"admin", "revoke-node"}}) {
        SCOPED_TRACE(words[0]);
        ScriptedCoordinator coordinator;
        NodeWorkspace ws;
        // Not even read: a damaged session does not stand in the way of the refusal.
        testkit::write_file(ws.dir() / ".brindlemoor/session.json", "{ damaged");
        std::vector<std::string> args = words;
        // A node id with a blank and a semicolon is not refused before confirmation. It reappears
        // as typed in target and in the suggested next action.
        args.insert(args.end(),
                    {"--json", "--node", "n 1;x", "--tenant", "acme", "--coordinator", coordinator.tcp_endpoint()});
        const auto r = ws.run(args);
        // Exit 23 is the policy status in the category table, and process_exit_code_applied is
        // true because that status became the process's.
        EXPECT_EQ(r.exit_code, 23);
        const Json report = parsed(r);
        EXPECT_EQ(report.at("command"), "node revoke");
        EXPECT_EQ(report.at("status"), "confirmation_required");
        EXPECT_EQ(report.at("operation"), "revoke_node_credential");
        EXPECT_EQ(report.at("target"), (Json{{"coordinator", coordinator.tcp_endpoint()},
                                             {"tenant", "acme"},
                                             {"project", "project"},
                                             {"user", "user"},
                                             {"node", "n 1;x"}}));
        EXPECT_EQ(report.at("next_actions").at(0), "brindlemoor node revoke --node n 1;x --yes");
        EXPECT_EQ(report.at("machine_error").at("message"), "node revoke requires --yes before revoke_node_credential");
        EXPECT_EQ(report.at("machine_error").at("process_exit_code_applied"), true);
        // No connection at all: the confirmation check comes before the coordinator is contacted.
        EXPECT_EQ(coordinator.frames().size(), 0u);
        EXPECT_EQ(coordinator.connections_accepted(), 0u);
    }
    {
        SCOPED_TRACE("offline");
        NodeWorkspace ws;
        // Offline with --yes there is nothing to revoke against, and the command exits 0 with a
        // four-member report.
        const auto r = ws.run({"admin", "revoke-node", "--node", "n1", "--yes", "--json"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(parsed(r), (Json{{"command", "node revoke"},
                                   {"status", "requires_coordinator"},
                                   {"requires_confirmation", false},
                                   {"node", "n1"}}));
    }
    struct Case {
        std::string name;
        Json reply;
        Json revoked, removed, queued;
    };
    // credential_revoked is true only when the reply type is exactly node_credential_revoked:
    // letter case counts, and a non-object gives false. descriptor_removed and
    // queued_assignments_removed are copied whatever their type, defaulting to false and 0.
    const std::vector<Case> cases = {
        {"bare acceptance", Json{{"type", "node_credential_revoked"}}, true, false, 0},
        {"letter case differs", Json{{"type", "Node_Credential_Revoked"}, {"descriptor_removed", true}}, false, true,
         0},
        {"members copied whatever their type",
         Json{{"type", "node_credential_revoked"},
              {"descriptor_removed", "yes"},
              {"queued_assignments_removed", nullptr}},
         true, "yes", nullptr},
        {"not an object", Json::array({1, 2}), false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("revoke_node_credential", Action::reply(c.reply));
        NodeWorkspace ws;
        // A secret session of another coordinator supplies the scope; the loopback stand-in
        // still gets the trusted form.
        write_session(ws.dir(), "https://stored.example", "s3cret-value");
        const auto r = ws.run({"node", "revoke", "--json", "--yes", "--node", "n1", "--tenant", "acme", "--coordinator",
                               coordinator.tcp_endpoint()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Json report = parsed(r);
        ASSERT_EQ(coordinator.frames().size(), 1u);
        // The request scope comes from the stored session and overrides --tenant acme.
        EXPECT_EQ(payload(coordinator.frames()[0]), (Json{{"type", "revoke_node_credential"},
                                                          {"node", "n1"},
                                                          {"tenant", "stored-tenant"},
                                                          {"project", "stored-project"},
                                                          {"actor_user", "stored-user"}}));
        // The whole report is compared as one object, so any extra member fails the check.
        EXPECT_EQ(report, (Json{{"command", "node revoke"},
                                {"coordinator", coordinator.tcp_endpoint()},
                                {"requires_confirmation", false},
                                {"tenant", "stored-tenant"},
                                {"project", "stored-project"},
                                {"user", "stored-user"},
                                {"node", "n1"},
                                {"credential_revoked", c.revoked},
                                {"descriptor_removed", c.removed},
                                {"queued_assignments_removed", c.queued},
                                {"node_credentials_separate_from_user_session", true},
                                {"response", c.reply},
                                {"coordinator_session_requests", 1}}));
        ws.expect_never_printed("s3cret-value");
    }
}

TEST(NodeDescriptors, ListAndStatusReportTheCoordinatorsReplyUnchanged) {
    const Json reply = Json::parse(R"({"type": "node_descriptors", "descriptors": [{"node": "a", "online": true}]})");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"node", "list"}, {"node", "status", "--node", "n9"}}) {
        SCOPED_TRACE(words[1]);
        ScriptedCoordinator coordinator;
        coordinator.script("list_node_descriptors", Action::reply(reply));
        NodeWorkspace ws;
        std::vector<std::string> args = words;
        // --project-id rocket replaces only the project; tenant and user stay at their defaults.
        args.insert(args.end(), {"--json", "--coordinator", coordinator.http_endpoint(), "--project-id", "rocket"});
        const auto r = ws.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const bool status = words[1] == "status";
        // node is null for list and the given id for status, and the reply is embedded unchanged.
        EXPECT_EQ(parsed(r), (Json{{"command", status ? "node status" : "node list"},
                                   {"coordinator", coordinator.http_endpoint()},
                                   {"node", status ? Json("n9") : Json(nullptr)},
                                   {"response", reply},
                                   {"coordinator_session_requests", 1}}));
        ASSERT_EQ(coordinator.frames().size(), 1u);
        EXPECT_EQ(payload(coordinator.frames()[0]), (Json{{"type", "list_node_descriptors"},
                                                          {"tenant", "tenant"},
                                                          {"project", "rocket"},
                                                          {"actor_user", "user"}}))
            << "the node id is not sent";
    }
    struct Failure {
        std::string name;
        std::function<void(NodeWorkspace&, ScriptedCoordinator&)> prepare;
        std::vector<std::string> args;
        std::string err;  // {endpoint} is the stand-in's TCP endpoint
    };
    const std::vector<Failure> failures = {
        {"a session without a secret names a remote coordinator",
         [](NodeWorkspace& ws, ScriptedCoordinator&) {
             // Without --coordinator, the secretless session's remote coordinator is the one used,
             // and no session with a secret matches it.
             write_session(ws.dir(), "https://remote.example", std::nullopt);
         },
         {"node", "list"},
         "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://remote.example; run "
         "`brindlemoor login --browser` from the current project\n"},
        {"an error reply",
         [](NodeWorkspace&, ScriptedCoordinator& c) {
             c.script("list_node_descriptors", Action::error("node listing unavailable"));
         },
         {"node", "status", "--coordinator", "{endpoint}"},
         R"(Error (unknown, exit 1): coordinator error (unknown, exit 1): {"message":"node listing unavailable","type":"error"})"
         "\n"},
        {"a damaged session",
         [](NodeWorkspace& ws, ScriptedCoordinator&) {
             // Valid JSON, but an array cannot be read as a session.
             testkit::write_file(ws.dir() / ".brindlemoor/session.json", "[]");
         },
         {"node", "list"},
         ""},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        ScriptedCoordinator coordinator;
        NodeWorkspace ws;
        f.prepare(ws, coordinator);
        std::vector<std::string> args;
        for (auto arg : f.args) args.push_back(arg == "{endpoint}" ? coordinator.tcp_endpoint() : arg);
        const auto r = ws.run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        // An empty err means only the prefix is checked, because the rest of the line comes from
        // the JSON parser.
        if (f.err.empty()) {
            EXPECT_EQ(r.err.rfind("Error (unknown, exit 1): failed to parse " +
                                      (ws.dir() / ".brindlemoor/session.json").string() + ": ",
                                  0),
                      0u)
                << r.err;
        } else {
            EXPECT_EQ(r.err, f.err);
        }
    }
}
