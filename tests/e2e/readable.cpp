// The readable text (without --json) of every command, pinned in golden files: one table of
// cases, each run by the real program in a fresh working directory against a fresh scripted
// coordinator. A golden, tests/e2e/golden/readable/<golden>, holds what the run printed, in one
// form for every case:
//
//   <standard output>--- stderr
//   <standard error>--- exit <status>
//
// with what varies between runs, checkouts or machines (ports, the working and build
// directories, every sha256 digest, the machine's architecture) put to fixed marks. Each case is
// run once more with --json, whose exit status must be the same, and neither output may show a
// secret the case handed to the program.
//
// After a deliberate change of the readable text, write the goldens anew and review the diff:
//
//   BRINDLEMOOR_UPDATE_GOLDEN=1 build/e2e_tests --gtest_filter='Commands/ReadableText.*'
//   git diff tests/e2e/golden/readable
//
// With BRINDLEMOOR_UPDATE_GOLDEN=1 each case writes its golden instead of comparing (the exit
// statuses are still checked).
//
// The readable forms of `run` and of `artifact download` and an exported artifact have goldens of
// their own (run_local_*.txt and run_start_refused.txt in run.cpp; artifact_download_written.txt,
// artifact_download_refused.txt and artifact_export_written.txt in artifact.cpp); they are not
// repeated here.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cargo_standin/cargo_standin.hpp"
#include "scripted_coordinator.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"
#include "wasm_fixture/wasm_fixture.hpp"
#include "workspace.hpp"

using Json = nlohmann::json;
using scripted::Action;
using scripted::ScriptedCoordinator;
namespace fs = std::filesystem;

namespace {

// ---- the replies the scripted coordinator gives ---------------------------------------------

const Json kTaskEvents{
    {"type", "task_events"},
    {"events",
     {{{"process", "vp-7"},
       {"task", "fetch"},
       {"node", "node-a"},
       {"terminal_state", "failed"},
       {"status_code", 2},
       // Two equal lines in a row: the log shows both.
       {"stdout_tail", "fetched 12 of 40 pages\nretrying page 13\nretrying page 13\n"},
       {"stderr_tail", "db login: password=hunter2 refused"},
       {"stdout_bytes", 57},
       {"stderr_bytes", 34},
       {"stdout_truncated", false},
       {"stderr_truncated", false},
       {"placement", {{"score", 3}, {"reasons", {"has network", "close to the data"}}}}},
      {{"process", "vp-7"},
       {"task", "store"},
       {"node", "node-b"},
       {"terminal_state", "completed"},
       {"status_code", 0},
       {"stdout_tail", "stored report.json"},
       {"stderr_tail", ""},
       {"stdout_bytes", 18},
       {"stderr_bytes", 0},
       {"stdout_truncated", false},
       {"stderr_truncated", false},
       {"artifact_path", "out/report.json"},
       {"artifact_digest", "sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},
       {"artifact_size_bytes", 2048}}}}};

// Task events for the artifact cases: two completed tasks of process vp-7, each with an artifact
// path, digest and size. Unlike kTaskEvents they carry no exit status, output tails, byte counts
// or placement, so `artifact list` must render events where those fields are absent. Both digests
// are full 64-hex sha256 values, so shown() turns each into sha256:{digest} and neither appears in
// a golden as written here.
const Json kArtifactEvents{
    {"type", "task_events"},
    {"events",
     {{{"process", "vp-7"},
       {"task", "render"},
       {"node", "node-a"},
       {"terminal_state", "completed"},
       {"artifact_path", "out/chart.png"},
       {"artifact_digest", "sha256:fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9"},
       {"artifact_size_bytes", 51200}},
      {{"process", "vp-7"},
       {"task", "store"},
       {"node", "node-b"},
       {"terminal_state", "completed"},
       {"artifact_path", "out/report.json"},
       {"artifact_digest", "sha256:2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},
       {"artifact_size_bytes", 2048}}}}};

// A task_events reply whose events array is empty. `task list`, `logs` and `artifact list` each
// use it for their empty case, so each command's wording for "nothing yet" is pinned separately.
const Json kNoEvents{{"type", "task_events"}, {"events", Json::array()}};

// Two processes with different states, entries, epochs and nodes: vp-7 running on node-a, vp-6
// completed on node-b. It serves `process list`, `process status` (beside kTaskEvents) and
// `project status` online. Every value is fixed, so the start times in the goldens do not depend
// on when the test runs.
const Json kProcesses{{"type", "processes"},
                      {"processes",
                       {{{"process", "vp-7"},
                         {"state", "running"},
                         {"entry", "build"},
                         {"epoch", 4},
                         {"node", "node-a"},
                         {"started_at_epoch_seconds", 1700000000}},
                        {{"process", "vp-6"},
                         {"state", "completed"},
                         {"entry", "report"},
                         {"epoch", 2},
                         {"node", "node-b"},
                         {"started_at_epoch_seconds", 1699990000}}}}};

// node-a online and node-b offline, with different architectures and capability lists. `node
// list`, `node status`, `project status` and `quota status` all take this same reply, so the way
// each command renders it can be compared across goldens.
const Json kNodes{{"type", "node_descriptors"},
                  {"descriptors",
                   {{{"node", "node-a"},
                     {"online", true},
                     {"os", "linux"},
                     {"arch", "x86_64"},
                     {"capabilities", {"Command", "Network", "VfsArtifacts"}},
                     {"last_heartbeat_epoch_seconds", 1700000100}},
                    {{"node", "node-b"},
                     {"online", false},
                     {"os", "linux"},
                     {"arch", "aarch64"},
                     {"capabilities", {"Command", "Containers"}},
                     {"last_heartbeat_epoch_seconds", 1699999000}}}}};

// Two agent key records for `key list`. The second gives its one scope through Json::array, so the
// field is a one-element array like the first record's two-element list.
const Json kAgentKeys{
    {"type", "agent_public_keys"},
    {"records",
     {{{"agent", "ci-bot"},
       {"public_key_fingerprint", "sha256:7a835a9523a190da4de05ef1ebdb297dc75d96dbda9616a11bcbe7839d668aa4"},
       {"scopes", {"project:read", "project:run"}},
       {"registered_by_user", "ada"},
       {"registered_at", "2024-03-01T09:00:00Z"}},
      {{"agent", "nightly"},
       {"public_key_fingerprint", "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
       {"scopes", Json::array({"project:read"})},
       {"registered_by_user", "bo"},
       {"registered_at", "2024-04-12T17:30:00Z"}}}}};

// rocket has an active process and probe has a JSON null there. `project list` therefore has to
// render both a process id and the absence of one in the same listing.
const Json kProjects{{"type", "projects"},
                     {"projects",
                      {{{"id", "rocket"}, {"name", "Rocket"}, {"tenant", "acme"}, {"active_process", "vp-7"}},
                       {{"id", "probe"}, {"name", "Probe"}, {"tenant", "acme"}, {"active_process", nullptr}}}}};

// A quota_status reply with usage, a window start and length, a policy label, and limits nested
// under a second "limits" key. Only `quota status` online uses it, after the node and task event
// replies it also scripts.
const Json kQuota{{"type", "quota_status"},
                  {"usage", {{"tasks", 3}, {"artifact_download_bytes", 4096}}},
                  {"window_started_epoch_seconds", 1700000000},
                  {"window_seconds", 3600},
                  {"policy_label", "community"},
                  {"limits", {{"limits", {{"tasks", 100}, {"artifact_download_bytes", 1073741824}}}}}};

// The auth_status reply for ada in acme/rocket. auth_status_session_mismatch gives the same reply
// against a link to beta/probe, so the readable text has to show the difference between the link
// and the account.
const Json kAccount{{"type", "auth_status"}, {"tenant", "acme"},      {"project", "rocket"},
                    {"actor", "ada"},        {"authenticated", true}, {"account_status", "active"}};

// The coordinator's error shape with a message. The exit status that follows it depends on the
// command, as the table shows: `key add` and `node attach` expect 21, `project select` expects 1,
// `auth connect-self-hosted` expects 20, and the logout and `doctor` cases expect 0.
Json error_reply(const std::string& message) { return Json{{"type", "error"}, {"message", message}}; }

// The agent key every `key` and `agent` case names.
const std::string kKey = "ed25519:AAAAC3NzaC1lZDI1NTE5AAAAIG9wZW4=";

// What the table hands the program that no output may show: task output behind a marker word,
// the stored session's secret, the sign-in's secrets, the self-hosted secret and the admin token.
const std::vector<std::string> kSecrets{"hunter2",       "s3cret",      "sess-value-q7",
                                        "poll-value-k3", "sh-value-w4", "adm-token-value"};

// ---- the table ----------------------------------------------------------------------------

// What a case lays out before the run, in its own working directory.
struct Stage {
    // The run's working directory. Case::files paths and the crate built by cargo_project are
    // placed under it, and its path is the value of {dir}.
    e2e::Workspace ws;
    // Answers only the operations a case scripts. Its two endpoints are the values of
    // {coordinator} and {http}. Each Stage has its own, so scripts never carry over between cases
    // or between the two runs of one case.
    ScriptedCoordinator coordinator;
    // An endpoint whose port refuses every connection. Its address fills {refusing};
    // doctor_unreachable points `doctor` at it.
    testkit::RefusingPort refusing;
    testkit::TempDir tools{"bm-bin"};  // the PATH of the run, empty unless a case puts programs there
    // The environment given to the run. run() fills it in order: PATH first, then the case's env
    // with marks filled, then prepare. A later step can therefore override an earlier one, as
    // cargo_project does with PATH.
    std::map<std::string, std::string> env;

    // Text with the marks of the table put to this stage's values.
    std::string filled(std::string text) const {
        for (const auto& [mark, value] : marks()) text = replaced(std::move(text), mark, value);
        // The text, now free of any mark from marks(), is ready to be written as a file, passed as
        // an argument or set as an environment value.
        return text;
    }
    // Output with this stage's values put back to the marks, then what varies otherwise.
    std::string shown(std::string text) const {
        // The reverse of filled(): each value is turned back into its mark, taking marks() in its
        // order. Because replacement is sequential, a value that contains another value must come
        // earlier in marks(), or it would be partly rewritten by the shorter one first.
        for (const auto& [mark, value] : marks()) text = replaced(std::move(text), value, mark);
        return testkit::normalised(std::move(text), {
                                                        {R"(127\.0\.0\.1:[0-9]+)", "127.0.0.1:{port}"},
                                                        // Digests over what differs between runs or checkouts:
                                                        // a node key made by the run, the example's manifest
                                                        // that names the source tree.
                                                        {R"(sha256:[0-9a-f]{64})", "sha256:{digest}"},
                                                        // The machine's own.
                                                        {R"(node arch: [^\n]+)", "node arch: {arch}"},
                                                    });
    }

private:
    // The HTTP endpoint before the TCP one: both hold "127.0.0.1:", their ports differ.
    std::vector<std::pair<std::string, std::string>> marks() const {
        // The values are read on every call from this stage's members, so filled() and shown()
        // always use the endpoints and directories of the same run.
        return {{"{http}", coordinator.http_endpoint()}, {"{coordinator}", coordinator.tcp_endpoint()},
                {"{refusing}", refusing.endpoint()},     {"{dir}", ws.path().string()},
                {"{tools}", tools.path().string()},      {"{build}", testkit::build_dir().string()}};
    }
    // Replaces every occurrence of from with to. After each replacement the search resumes past
    // the inserted text, so a `to` that contains `from` is never matched again. Example: "xx" with
    // x→xy gives "xyx" at 0, then from position 2 gives "xyxy", then the search finds nothing.
    static std::string replaced(std::string text, const std::string& from, const std::string& to) {
        // `at` moves ahead by to.size(), not from.size(), because the text has already grown or
        // shrunk at that point.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        // The text is taken by value and moved in by callers, so each replacement works on the
        // caller's string without an extra copy.
        return text;
    }
};

// Marks in args, file texts and environment values: {coordinator} the scripted coordinator's
// TCP endpoint, {http} its HTTP endpoint, {refusing} a port that refuses every connection,
// {dir} the working directory, {tools} the PATH folder, {build} the build directory.
struct Case {
    // Also the suffix of the gtest name given by INSTANTIATE_TEST_SUITE_P. It must be unique in
    // the table and made only of letters, digits and underscores, which gtest requires of
    // parameter names.
    std::string name;
    // Each argument has its marks filled separately; --json is appended after all of them for the
    // second run.
    std::vector<std::string> args;
    // Operation and reply; replies to one operation are given in order, the last one stays.
    std::vector<std::pair<std::string, Json>> replies = {};
    // Path under the working directory and its text.
    std::vector<std::pair<std::string, std::string>> files = {};
    // Only the values have marks filled, not the names. kAdapter, for instance, points
    // BRINDLEMOOR_DAP_BIN into {build}.
    std::map<std::string, std::string> env = {};
    // The connect-self-hosted cases send a session secret this way. That secret is in kSecrets, so
    // neither output may echo it back.
    std::optional<std::string> input = std::nullopt;  // standard input, else the null device
    // Expected only of the readable run. The --json run is held to whatever status the readable
    // run actually returned.
    int exit_code = 0;
    // A golden may be shared: inspect_hello and bundle_inspect_hello both name inspect_hello.txt,
    // so both commands must print the same text.
    std::string golden;                             // under tests/e2e/golden/readable/
    // Runs after the files, PATH and the case's env are in place, so it can read the stage and
    // override what is already there.
    std::function<void(Stage&)> prepare = nullptr;  // anything else: a project, programs on PATH
};

// gtest calls PrintTo, found by argument-dependent lookup in this namespace, to describe a
// parameter in failure messages, so a failure names the case instead of dumping the bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// session.json of ada in acme/rocket signed in to the scripted coordinator, and a project link.
std::string session() { return e2e::human_session("{coordinator}").text(); }
// By default the link is ada in acme/rocket with no coordinator. Cases that need one pass
// "{coordinator}", which run() fills when it writes the file.
std::string link(const std::string& tenant = "acme", const std::string& project = "rocket",
                 const std::string& user = "ada", const std::optional<std::string>& coordinator = std::nullopt) {
    // The tenant, project, user and optional coordinator go to e2e::link_text unchanged.
    return e2e::link_text(tenant, project, user, coordinator);
}
// Relative to the working directory; run() writes files named this way under stage.ws.
const std::string kSession = ".brindlemoor/session.json";
// The project link beside the session. The project cases and the admin bootstrap cases use it to
// test the "already linked" refusals.
const std::string kLink = ".brindlemoor/project.json";

// A crate with two tasks and a main, as `cargo metadata` and the build step of the stand-in
// cargo in {tools} describe and produce it; `lib_rs` is its source, and `step` may bend the
// stand-in (a failing build).
std::function<void(Stage&)> cargo_project(std::string lib_rs,
                                          std::function<void(const cargo_standin::Cargo&)> step = nullptr) {
    // The lambda owns its source text and step, because the table is static and each case's
    // prepare runs again for every run of that case.
    return [lib_rs = std::move(lib_rs), step = std::move(step)](Stage& stage) {
        // The crate lives in proj under the working directory, matching the "--project proj" the
        // build cases pass.
        const fs::path root = stage.ws.path() / "proj";
        const fs::path target = stage.ws.path() / "target";
        // A minimal manifest naming package p; the metadata reply set further down names the same
        // package.
        testkit::write_file(root / "Cargo.toml", "[package]\nname = \"p\"\nversion = \"0.1.0\"\n");
        // The source the build cases vary: kLibRs, a main that reads env!("gpu"), or kLibRs with a
        // failing build.
        testkit::write_file(root / "src/lib.rs", lib_rs);
        const cargo_standin::Cargo cargo(stage.tools.path());
        // What `cargo metadata` prints for this crate: built from the manifest path, the name p
        // twice, a cdylib crate type and the target directory above.
        cargo.set("metadata", "stdout",
                  cargo_standin::metadata_json(root / "Cargo.toml", "p", "p", R"(["cdylib"])", target));
        using wasm_fixture::custom;
        // Whatever the source, every build case gets the same module. It is a small module plus a
        // tasks section listing greet and add (add requiring Network) and an entrypoints section
        // that maps build to the export build_main. Differences between the build goldens
        // therefore come from lib_rs or from step, never from the module. The file goes where a
        // release build for wasm32-unknown-unknown puts p.wasm.
        cargo.build_produces(
            wasm_fixture::small_module +
                custom("brindlemoor.tasks",
                       "{\"name\":\"greet\"}\n{\"name\":\"add\",\"required_capabilities\":[\"Network\"]}\n") +
                custom("brindlemoor.entrypoints",
                       "{\"abi_version\":1,\"export\":\"build_main\",\"name\":\"build\",\"stable_id\":\"p::build\"}\n"),
            target / "wasm32-unknown-unknown/release/p.wasm");
        // Applied after the defaults are set, so step can replace them; build_failed uses it to
        // give build the status 101 and a compiler error on stderr.
        if (step) step(cargo);
        // The stand-in's script needs the shell's tools.
        stage.env["PATH"] = stage.tools.path().string() + ":/usr/bin:/bin";
    };
}
const std::string kLibRs = "#[brindlemoor::task]\npub fn greet() {}\n#[brindlemoor::main]\npub fn build_main() {}\n";

// Copies the hello example into hello under the working directory, where "--project hello" looks.
void hello_example(Stage& stage) { testkit::copy_hello_example(stage.ws.path() / "hello"); }

// Set for every admin case. Its value is in kSecrets, so no admin output may show the token.
const std::map<std::string, std::string> kAdminToken{{"BRINDLEMOOR_ADMIN_TOKEN", "adm-token-value"}};
const std::map<std::string, std::string> kAdapter{{"BRINDLEMOOR_DAP_BIN", "{build}/dap_standin_ok"}};

// The table is built once, on the first call, which INSTANTIATE_TEST_SUITE_P makes when the suite
// is registered; later calls return the same vector.
const std::vector<Case>& cases() {
    // Designated initializers must follow Case's declaration order, so each entry lists name,
    // args, replies, files, env, input, exit_code, golden and prepare in that order, leaving out
    // any it does not need. Every *_unconfirmed case omits --yes, scripts no reply and expects 23.
    // kTaskEvents's stderr tail holds an entry of kSecrets, so every case that lists task events
    // also checks that the tail text is hidden.
    static const std::vector<Case> table = {
        // ---- doctor ----
        {.name = "doctor_not_configured", .args = {"doctor"}, .golden = "doctor_not_configured.txt"},
        {.name = "doctor_reachable",
         .args = {"doctor"},
         .replies = {{"ping", {{"type", "pong"}, {"coordinator_version", "0.1.0"}}}},
         .files = {{kLink, link("acme", "rocket", "ada", "{coordinator}")}},
         .golden = "doctor_reachable.txt"},
        // A ping answered with an error names the coordinator's reason.
        {.name = "doctor_ping_error",
         .args = {"doctor"},
         .replies = {{"ping", error_reply("coordinator is draining for maintenance")}},
         .files = {{kLink, link("acme", "rocket", "ada", "{coordinator}")}},
         .golden = "doctor_ping_error.txt"},
        {.name = "doctor_unreachable",
         .args = {"doctor", "--coordinator", "{refusing}"},
         .golden = "doctor_unreachable.txt"},

        // ---- login ----
        {.name = "login_plan", .args = {"login", "--plan"}, .golden = "login_plan.txt"},
        {.name = "login_non_interactive",
         .args = {"login", "--non-interactive", "--coordinator", "{http}"},
         .exit_code = 20,
         .golden = "login_non_interactive.txt"},
        {.name = "login_browser_signed_in",
         .args = {"login", "--browser", "--coordinator", "{http}"},
         .replies = {{"begin_oidc_browser_login",
                      {{"type", "oidc_browser_login_started"},
                       {"transaction_id", "txn-1"},
                       {"polling_secret", "poll-value-k3"},
                       {"authorization_url", "https://idp.example/authorize?client=cli&state=abc"}}},
                     {"poll_oidc_browser_login",
                      {{"type", "oidc_browser_session"},
                       {"polling_secret", "poll-value-k3"},
                       {"session",
                        {{"cli_session_credential_kind", "CliDeviceSession"},
                         {"tenant", "acme"},
                         {"project", "rocket"},
                         {"user", "ada"},
                         {"cli_session_secret", "sess-value-q7"},
                         {"expires_at", "2030-01-01T00:00:00Z"},
                         {"provider_tokens_sent_to_nodes", false}}}}}},
         // The stand-in opener, without a record to write, only exits.
         .env = {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", "{build}/browser_standin"}},
         .golden = "login_browser_signed_in.txt"},

        // ---- logout, auth logout ----
        {.name = "logout_unconfirmed",
         .args = {"logout"},
         .files = {{kSession, session()}},
         .exit_code = 23,
         .golden = "logout_unconfirmed.txt"},
        {.name = "logout_revoked",
         .args = {"logout", "--yes"},
         .replies = {{"revoke_cli_session", {{"type", "cli_session_revoked"}}}},
         .files = {{kSession, session()}},
         .golden = "logout_revoked.txt"},
        {.name = "logout_not_revoked",
         .args = {"logout", "--yes"},
         .replies = {{"revoke_cli_session", error_reply("session credential has been revoked")}},
         .files = {{kSession, session()}},
         .golden = "logout_not_revoked.txt"},
        {.name = "logout_no_session", .args = {"logout", "--yes"}, .golden = "logout_no_session.txt"},
        {.name = "auth_logout_unconfirmed",
         .args = {"auth", "logout"},
         .files = {{kSession, session()}},
         .exit_code = 23,
         .golden = "auth_logout_unconfirmed.txt"},
        {.name = "auth_logout_revoked",
         .args = {"auth", "logout", "--yes"},
         .replies = {{"revoke_cli_session", {{"type", "cli_session_revoked"}}}},
         .files = {{kSession, session()}},
         .golden = "auth_logout_revoked.txt"},
        {.name = "auth_logout_not_revoked",
         .args = {"auth", "logout", "--yes"},
         .replies = {{"revoke_cli_session", error_reply("session credential has been revoked")}},
         .files = {{kSession, session()}},
         .golden = "auth_logout_not_revoked.txt"},
        {.name = "auth_logout_no_session", .args = {"auth", "logout", "--yes"}, .golden = "auth_logout_no_session.txt"},

        // ---- auth status, auth connect-self-hosted ----
        {.name = "auth_status_no_credential", .args = {"auth", "status"}, .golden = "auth_status_no_credential.txt"},
        {.name = "auth_status_session_fits",
         .args = {"auth", "status"},
         .replies = {{"auth_status", kAccount}},
         .files = {{kSession, session()}, {kLink, link("acme", "rocket", "ada", "{coordinator}")}},
         .golden = "auth_status_session_fits.txt"},
        // The account check answered with an error says why beside "unknown".
        {.name = "auth_status_account_check_error",
         .args = {"auth", "status"},
         .replies = {{"auth_status", error_reply("session revoked by the coordinator")}},
         .files = {{kSession, session()}, {kLink, link("acme", "rocket", "ada", "{coordinator}")}},
         .golden = "auth_status_account_check_error.txt"},
        {.name = "auth_status_session_mismatch",
         .args = {"auth", "status"},
         .replies = {{"auth_status", kAccount}},
         .files = {{kSession, session()}, {kLink, link("beta", "probe", "ada", "{coordinator}")}},
         .golden = "auth_status_session_mismatch.txt"},
        {.name = "auth_connect_self_hosted_connected",
         .args = {"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", "{coordinator}", "--tenant",
                  "acme", "--project-id", "rocket", "--user", "ada"},
         .replies = {{"auth_status", kAccount}},
         .input = "sh-value-w4\n",
         .golden = "auth_connect_self_hosted_connected.txt"},
        {.name = "auth_connect_self_hosted_refused",
         .args = {"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", "{coordinator}", "--tenant",
                  "acme", "--project-id", "rocket", "--user", "ada"},
         .replies = {{"auth_status", error_reply("session credential has been revoked")}},
         .input = "sh-value-w4\n",
         .exit_code = 20,
         .golden = "auth_connect_self_hosted_refused.txt"},

        // ---- agent, key ----
        {.name = "agent_enroll", .args = {"agent", "enroll", "--public-key", kKey}, .golden = "agent_enroll.txt"},
        {.name = "key_add_planned",
         .args = {"key", "add", "--public-key", kKey, "--agent", "ci-bot"},
         .golden = "key_add_planned.txt"},
        {.name = "key_add_registered",
         .args = {"key", "add", "--coordinator", "{coordinator}", "--public-key", kKey, "--agent", "ci-bot"},
         .replies = {{"register_agent_public_key",
                      {{"type", "agent_public_key_registered"},
                       {"record",
                        {{"agent", "ci-bot"},
                         {"public_key_fingerprint",
                          "sha256:7a835a9523a190da4de05ef1ebdb297dc75d96dbda9616a11bcbe7839d668aa4"},
                         {"scopes", {"project:read", "project:run"}},
                         {"human_account_creation_privilege", false},
                         {"browser_interaction_required_each_run", false}}}}}},
         .golden = "key_add_registered.txt"},
        {.name = "key_add_refused",
         .args = {"key", "add", "--coordinator", "{coordinator}", "--public-key", kKey, "--agent", "ci-bot"},
         .replies = {{"register_agent_public_key", error_reply("not authorized to manage agent keys")}},
         .exit_code = 21,
         .golden = "key_add_refused.txt"},
        {.name = "key_list_records",
         .args = {"key", "list", "--coordinator", "{coordinator}"},
         .replies = {{"list_agent_public_keys", kAgentKeys}},
         .golden = "key_list_records.txt"},
        {.name = "key_list_empty",
         .args = {"key", "list", "--coordinator", "{coordinator}"},
         .replies = {{"list_agent_public_keys", {{"type", "agent_public_keys"}, {"records", Json::array()}}}},
         .golden = "key_list_empty.txt"},
        {.name = "key_list_offline", .args = {"key", "list"}, .golden = "key_list_offline.txt"},
        {.name = "key_revoke_revoked",
         .args = {"key", "revoke", "--coordinator", "{coordinator}", "--agent", "ci-bot", "--yes"},
         .replies = {{"revoke_agent_public_key",
                      {{"type", "agent_public_key_revoked"}, {"record", {{"agent", "ci-bot"}, {"revoked", true}}}}}},
         .golden = "key_revoke_revoked.txt"},
        {.name = "key_revoke_not_revoked",
         .args = {"key", "revoke", "--coordinator", "{coordinator}", "--agent", "ci-bot", "--yes"},
         .replies = {{"revoke_agent_public_key",
                      {{"type", "agent_public_key_revoked"},
                       {"record", {{"agent", "ci-bot"}, {"revoked", false}, {"reason", "no such agent key"}}}}}},
         .golden = "key_revoke_not_revoked.txt"},
        {.name = "key_revoke_unconfirmed",
         .args = {"key", "revoke", "--coordinator", "{coordinator}", "--agent", "ci-bot"},
         .exit_code = 23,
         .golden = "key_revoke_unconfirmed.txt"},

        // ---- project ----
        {.name = "project_init_offline",
         .args = {"project", "init", "--new-project", "rocket", "--name", "Rocket"},
         .golden = "project_init_offline.txt"},
        {.name = "project_init_created",
         .args = {"project", "init", "--coordinator", "{coordinator}", "--new-project", "rocket", "--name", "Rocket",
                  "--tenant", "acme", "--user", "ada"},
         .replies = {{"create_project",
                      {{"type", "project_created"},
                       {"project", {{"id", "rocket"}, {"name", "Rocket"}, {"tenant", "acme"}}}}}},
         .golden = "project_init_created.txt"},
        {.name = "project_init_already_linked",
         .args = {"project", "init", "--new-project", "rocket"},
         .files = {{kLink, link()}},
         .exit_code = 1,
         .golden = "project_init_already_linked.txt"},
        {.name = "project_status_offline",
         .args = {"project", "status"},
         .files = {{kLink, link()},
                   {"Cargo.toml", "[package]\nname = \"rocket\"\nversion = \"0.1.0\"\n"},
                   {"src/lib.rs", "#[brindlemoor::task]\npub fn launch() {}\n"},
                   {"envs/web/Containerfile", "FROM scratch\n"}},
         .golden = "project_status_offline.txt"},
        {.name = "project_status_online",
         .args = {"project", "status"},
         .replies = {{"list_node_descriptors", kNodes},
                     {"list_task_events", kTaskEvents},
                     {"list_processes", kProcesses}},
         .files = {{kLink, link("acme", "rocket", "ada", "{coordinator}")},
                   {"Cargo.toml", "[package]\nname = \"rocket\"\nversion = \"0.1.0\"\n"},
                   {"src/lib.rs", "#[brindlemoor::task]\npub fn launch() {}\n"},
                   {"envs/web/Containerfile", "FROM scratch\n"}},
         .golden = "project_status_online.txt"},
        {.name = "project_list_online",
         .args = {"project", "list", "--coordinator", "{coordinator}", "--tenant", "acme"},
         .replies = {{"list_projects", kProjects}},
         .golden = "project_list_online.txt"},
        {.name = "project_list_empty",
         .args = {"project", "list", "--coordinator", "{coordinator}", "--tenant", "acme"},
         .replies = {{"list_projects", {{"type", "projects"}, {"projects", Json::array()}}}},
         .golden = "project_list_empty.txt"},
        {.name = "project_list_offline",
         .args = {"project", "list"},
         .files = {{kLink, link()}},
         .golden = "project_list_offline.txt"},
        {.name = "project_select_selected",
         .args = {"project", "select", "probe", "--coordinator", "{coordinator}", "--tenant", "acme"},
         .replies = {{"select_project",
                      {{"type", "project_selected"},
                       {"project", {{"id", "probe"}, {"name", "Probe"}, {"tenant", "acme"}}}}}},
         .files = {{kLink, link()}},
         .golden = "project_select_selected.txt"},
        {.name = "project_select_refused",
         .args = {"project", "select", "probe", "--coordinator", "{coordinator}", "--tenant", "acme"},
         .replies = {{"select_project", error_reply("project probe not found")}},
         .files = {{kLink, link()}},
         .exit_code = 1,
         .golden = "project_select_refused.txt"},

        // ---- inspect, bundle inspect, build ----
        {.name = "inspect_hello",
         .args = {"inspect", "--project", "hello"},
         .golden = "inspect_hello.txt",
         .prepare = hello_example},
        {.name = "bundle_inspect_hello",
         .args = {"bundle", "inspect", "--project", "hello"},
         .golden = "inspect_hello.txt",
         .prepare = hello_example},
        {.name = "inspect_unparsable_source",
         .args = {"inspect", "--project", "broken"},
         .files = {{"broken/src/lib.rs", "pub fn broken() {\n"}},
         .exit_code = 1,
         .golden = "inspect_unparsable_source.txt"},
        {.name = "build_built",
         .args = {"build", "--project", "proj"},
         .golden = "build_built.txt",
         .prepare = cargo_project(kLibRs)},
        {.name = "build_blocked_before_schedule",
         .args = {"build", "--project", "proj"},
         .exit_code = 26,
         .golden = "build_blocked_before_schedule.txt",
         .prepare = cargo_project("#[brindlemoor::main]\npub fn build_main() { let _ = env!(\"gpu\"); }\n")},
        {.name = "build_failed",
         .args = {"build", "--project", "proj"},
         .exit_code = 1,
         .golden = "build_failed.txt",
         .prepare = cargo_project(kLibRs,
                                  [](const cargo_standin::Cargo& cargo) {
                                      cargo.set("build", "status", "101");
                                      cargo.set("build", "stderr",
                                                "error[E0308]: mismatched types\n   --> src/lib.rs:2:1\n");
                                  })},

        // ---- node ----
        {.name = "node_attach_plan",
         .args = {"node", "attach", "--node", "n1", "--cap", "network"},
         .golden = "node_attach_plan.txt"},
        {.name = "node_attach_attached",
         .args = {"node", "attach", "--coordinator", "{coordinator}", "--node", "n1", "--tenant", "acme",
                  "--project-id", "rocket"},
         .replies = {{"attach_node",
                      {{"type", "node_attached"}, {"node", "n1"}, {"tenant", "acme"}, {"project", "rocket"}}},
                     {"node_heartbeat", {{"type", "heartbeat_accepted"}, {"node", "n1"}, {"online", true}}},
                     {"report_node_capabilities", {{"type", "capabilities_recorded"}, {"node", "n1"}}}},
         .golden = "node_attach_attached.txt"},
        // A --cap value in the wrong case and one that names nothing: the overrides line lists
        // them as given, an added line says neither counted and what --cap takes.
        {.name = "node_attach_plan_unrecognized_caps",
         .args = {"node", "attach", "--node", "n1", "--cap", "Network", "--cap", "warp-drive"},
         .golden = "node_attach_plan_unrecognized_caps.txt"},
        {.name = "node_attach_attached_unrecognized_caps",
         .args = {"node", "attach", "--coordinator", "{coordinator}", "--node", "n1", "--tenant", "acme",
                  "--project-id", "rocket", "--cap", "Network", "--cap", "warp-drive"},
         .replies = {{"attach_node",
                      {{"type", "node_attached"}, {"node", "n1"}, {"tenant", "acme"}, {"project", "rocket"}}},
                     {"node_heartbeat", {{"type", "heartbeat_accepted"}, {"node", "n1"}, {"online", true}}},
                     {"report_node_capabilities", {{"type", "capabilities_recorded"}, {"node", "n1"}}}},
         .golden = "node_attach_attached_unrecognized_caps.txt"},
        {.name = "node_attach_refused",
         .args = {"node", "attach", "--coordinator", "{coordinator}", "--node", "n1", "--tenant", "acme",
                  "--project-id", "rocket"},
         .replies = {{"attach_node", error_reply("node n1 is not authorized for tenant acme")}},
         .exit_code = 21,
         .golden = "node_attach_refused.txt"},
        {.name = "node_enroll_offline", .args = {"node", "enroll"}, .golden = "node_enroll_offline.txt"},
        {.name = "node_enroll_created",
         .args = {"node", "enroll", "--coordinator", "{coordinator}", "--tenant", "acme", "--project-id", "rocket"},
         .replies = {{"create_node_enrollment_grant",
                      {{"type", "node_enrollment_grant"},
                       {"grant", "neg-5f2c91"},
                       {"scope", "node:attach"},
                       {"expires_at_epoch_seconds", 1700000900}}}},
         .golden = "node_enroll_created.txt"},
        {.name = "node_enroll_without_grant",
         .args = {"node", "enroll", "--coordinator", "{coordinator}"},
         .replies = {{"create_node_enrollment_grant", {{"type", "node_enrollment_grant"}, {"scope", "node:attach"}}}},
         .exit_code = 1,
         .golden = "node_enroll_without_grant.txt"},
        {.name = "node_list_nodes",
         .args = {"node", "list", "--coordinator", "{coordinator}"},
         .replies = {{"list_node_descriptors", kNodes}},
         .golden = "node_list_nodes.txt"},
        {.name = "node_list_empty",
         .args = {"node", "list", "--coordinator", "{coordinator}"},
         .replies = {{"list_node_descriptors", {{"type", "node_descriptors"}, {"descriptors", Json::array()}}}},
         .golden = "node_list_empty.txt"},
        {.name = "node_list_offline", .args = {"node", "list"}, .golden = "node_list_offline.txt"},
        {.name = "node_status_online",
         .args = {"node", "status", "--coordinator", "{coordinator}", "--node", "node-a"},
         .replies = {{"list_node_descriptors", kNodes}},
         .golden = "node_status_online.txt"},
        {.name = "node_status_offline",
         .args = {"node", "status", "--node", "node-a"},
         .golden = "node_status_offline.txt"},
        {.name = "node_revoke_revoked",
         .args = {"node", "revoke", "--coordinator", "{coordinator}", "--node", "node-b", "--yes"},
         .replies =
             {{"revoke_node_credential",
               {{"type", "node_credential_revoked"}, {"descriptor_removed", true}, {"queued_assignments_removed", 2}}}},
         .golden = "node_revoke_revoked.txt"},
        {.name = "node_revoke_not_revoked",
         .args = {"node", "revoke", "--coordinator", "{coordinator}", "--node", "node-b", "--yes"},
         .replies = {{"revoke_node_credential",
                      {{"type", "node_credential_not_found"}, {"message", "node node-b has no credential"}}}},
         .golden = "node_revoke_not_revoked.txt"},
        // A line feed in the coordinator's message cannot forge a line of its own.
        {.name = "node_revoke_message_with_line_feed",
         .args = {"node", "revoke", "--coordinator", "{coordinator}", "--node", "node-b", "--yes"},
         .replies = {{"revoke_node_credential",
                      {{"type", "node_credential_not_found"}, {"message", "no\nrevoked: descriptor removed"}}}},
         .golden = "node_revoke_message_with_line_feed.txt"},
        {.name = "node_revoke_unconfirmed",
         .args = {"node", "revoke", "--coordinator", "{coordinator}", "--node", "node-b"},
         .exit_code = 23,
         .golden = "node_revoke_unconfirmed.txt"},

        // ---- process ----
        {.name = "process_list_processes",
         .args = {"process", "list", "--coordinator", "{coordinator}"},
         .replies = {{"list_processes", kProcesses}},
         .golden = "process_list_processes.txt"},
        {.name = "process_list_empty",
         .args = {"process", "list", "--coordinator", "{coordinator}"},
         .replies = {{"list_processes", {{"type", "processes"}, {"processes", Json::array()}}}},
         .golden = "process_list_empty.txt"},
        {.name = "process_list_offline", .args = {"process", "list"}, .golden = "process_list_offline.txt"},
        {.name = "process_status_running",
         .args = {"process", "status", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_processes", kProcesses}, {"list_task_events", kTaskEvents}},
         .golden = "process_status_running.txt"},
        {.name = "process_status_offline",
         .args = {"process", "status", "--process", "vp-7"},
         .golden = "process_status_offline.txt"},
        {.name = "process_restart_started",
         .args = {"process", "restart", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"start_process", {{"type", "process_started"}, {"process", "vp-7"}, {"epoch", 5}}}},
         .golden = "process_restart_started.txt"},
        {.name = "process_restart_refused",
         .args = {"process", "restart", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"start_process", {{"type", "refused"}, {"message", "not authorized to restart vp-7"}}}},
         .exit_code = 21,
         .golden = "process_restart_refused.txt"},
        {.name = "process_restart_unconfirmed",
         .args = {"process", "restart", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .exit_code = 23,
         .golden = "process_restart_unconfirmed.txt"},
        {.name = "process_cancel_requested",
         .args = {"process", "cancel", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"cancel_process",
                      {{"type", "process_cancellation_requested"},
                       {"process", "vp-7"},
                       {"cancelled_tasks", {"fetch", "store"}}}}},
         .golden = "process_cancel_requested.txt"},
        {.name = "process_cancel_requested_nothing_running",
         .args = {"process", "cancel", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies =
             {{"cancel_process",
               {{"type", "process_cancellation_requested"}, {"process", "vp-7"}, {"cancelled_tasks", Json::array()}}}},
         .golden = "process_cancel_requested_nothing_running.txt"},
        {.name = "process_cancel_refused",
         .args = {"process", "cancel", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"cancel_process", {{"type", "refused"}, {"message", "not authorized to cancel vp-7"}}}},
         .exit_code = 21,
         .golden = "process_cancel_refused.txt"},
        {.name = "process_cancel_unconfirmed",
         .args = {"process", "cancel", "--coordinator", "{coordinator}", "--process", "vp-7", "--node", "node-a",
                  "--task", "fetch"},
         .exit_code = 23,
         .golden = "process_cancel_unconfirmed.txt"},
        {.name = "process_abort_aborted",
         .args = {"process", "abort", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"abort_process", {{"type", "process_aborted"}, {"process", "vp-7"}}}},
         .golden = "process_abort_aborted.txt"},
        {.name = "process_abort_refused",
         .args = {"process", "abort", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"abort_process", {{"type", "refused"}, {"message", "not authorized to abort vp-7"}}}},
         .exit_code = 21,
         .golden = "process_abort_refused.txt"},
        {.name = "process_abort_unconfirmed",
         .args = {"process", "abort", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .exit_code = 23,
         .golden = "process_abort_unconfirmed.txt"},

        // ---- task ----
        {.name = "task_list_events",
         .args = {"task", "list", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_task_events", kTaskEvents}},
         .golden = "task_list_events.txt"},
        {.name = "task_list_empty",
         .args = {"task", "list", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_task_events", kNoEvents}},
         .golden = "task_list_empty.txt"},
        {.name = "task_list_offline", .args = {"task", "list", "--process", "vp-7"}, .golden = "task_list_offline.txt"},
        {.name = "task_restart_accepted",
         .args = {"task", "restart", "fetch", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"restart_task",
                      {{"type", "task_restart"},
                       {"accepted", true},
                       {"process", "vp-7"},
                       {"task", "fetch"},
                       {"clean_boundary_available", true},
                       {"requires_whole_process_restart", false},
                       {"audit_event", {{"id", "audit-31"}, {"actor", "user"}}}}}},
         .golden = "task_restart_accepted.txt"},
        {.name = "task_restart_not_at_clean_boundary",
         .args = {"task", "restart", "checksum", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"restart_task",
                      {{"type", "task_restart"},
                       {"accepted", false},
                       {"process", "vp-7"},
                       {"task", "checksum"},
                       {"message", "task checksum is not at a clean boundary"},
                       {"requires_whole_process_restart", true}}}},
         .exit_code = 1,
         .golden = "task_restart_not_at_clean_boundary.txt"},
        // Not restarted: the reply's message is the refusal and gives the exit status.
        {.name = "task_restart_denied_by_policy",
         .args = {"task", "restart", "fetch", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"restart_task",
                      {{"type", "task_restart"},
                       {"accepted", false},
                       {"process", "vp-7"},
                       {"task", "fetch"},
                       {"message", "restart denied by tenant policy"},
                       {"requires_whole_process_restart", false}}}},
         .exit_code = 23,
         .golden = "task_restart_denied_by_policy.txt"},
        {.name = "task_restart_not_accepted_without_message",
         .args = {"task", "restart", "fetch", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"restart_task", {{"type", "task_restart"}, {"accepted", false}, {"task", "fetch"}}}},
         .exit_code = 1,
         .golden = "task_restart_not_accepted_without_message.txt"},
        // Only the boolean true is a restart.
        {.name = "task_restart_accepted_not_true",
         .args = {"task", "restart", "fetch", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"restart_task", {{"type", "task_restart"}, {"accepted", "yes"}, {"task", "fetch"}}}},
         .exit_code = 1,
         .golden = "task_restart_accepted_not_true.txt"},
        {.name = "task_restart_refused",
         .args = {"task", "restart", "fetch", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"restart_task", {{"type", "refused"}, {"message", "not authorized to restart fetch"}}}},
         .exit_code = 21,
         .golden = "task_restart_refused.txt"},
        {.name = "task_restart_unconfirmed",
         .args = {"task", "restart", "fetch", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .exit_code = 23,
         .golden = "task_restart_unconfirmed.txt"},

        // ---- logs ----
        {.name = "logs_events",
         .args = {"logs", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_task_events", kTaskEvents}},
         .golden = "logs_events.txt"},
        {.name = "logs_empty",
         .args = {"logs", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_task_events", kNoEvents}},
         .golden = "logs_empty.txt"},
        {.name = "logs_offline", .args = {"logs", "--process", "vp-7"}, .golden = "logs_offline.txt"},

        // ---- artifact (download and the written export: see the top of the file) ----
        {.name = "artifact_list_artifacts",
         .args = {"artifact", "list", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_task_events", kArtifactEvents}},
         .golden = "artifact_list_artifacts.txt"},
        {.name = "artifact_list_empty",
         .args = {"artifact", "list", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"list_task_events", kNoEvents}},
         .golden = "artifact_list_empty.txt"},
        {.name = "artifact_list_offline",
         .args = {"artifact", "list", "--process", "vp-7"},
         .golden = "artifact_list_offline.txt"},
        // A reply of no known type: the export plan and the local write each show their summary.
        {.name = "artifact_export_unknown_reply",
         .args = {"artifact", "export", "a1", "--to", "out/a1.bin", "--coordinator", "{coordinator}"},
         .replies = {{"export_artifact_to_node", {{"type", "artifact_weather_report"}}}},
         .exit_code = 25,
         .golden = "artifact_export_unknown_reply.txt"},
        {.name = "artifact_export_denied",
         .args = {"artifact", "export", "report.json", "--to", "out/report.json", "--receiver-node", "node-b",
                  "--coordinator", "{coordinator}"},
         .replies = {{"export_artifact_to_node",
                      {{"type", "artifact_export_denied"}, {"message", "export denied by tenant policy"}}}},
         .exit_code = 23,
         .golden = "artifact_export_denied.txt"},
        {.name = "artifact_export_offline",
         .args = {"artifact", "export", "report.json", "--to", "out/report.json"},
         .exit_code = 25,
         .golden = "artifact_export_offline.txt"},

        // ---- dap, debug ----
        {.name = "dap_plan", .args = {"dap", "--plan"}, .env = kAdapter, .golden = "dap_plan.txt"},
        // No adapter named and none beside the program.
        {.name = "dap_plan_without_adapter",
         .args = {"dap", "--plan"},
         .exit_code = 1,
         .golden = "dap_plan_without_adapter.txt"},
        {.name = "debug_attach_allowed",
         .args = {"debug", "attach", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"debug_attach",
                      {{"type", "debug_attach"},
                       {"authorization", {{"allowed", true}, {"reason", "project member"}}},
                       {"audit_event", {{"id", "audit-17"}, {"actor", "user"}}},
                       {"charged_debug_read_bytes", 128},
                       {"used_debug_read_bytes", 64}}}},
         .env = kAdapter,
         .golden = "debug_attach_allowed.txt"},
        {.name = "debug_attach_denied",
         .args = {"debug", "attach", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .replies = {{"debug_attach",
                      {{"type", "debug_attach"},
                       {"authorization", {{"allowed", false}, {"reason", "debugging is disabled for this project"}}},
                       {"audit_event", {{"id", "audit-18"}, {"actor", "user"}}}}}},
         .env = kAdapter,
         .golden = "debug_attach_denied.txt"},
        {.name = "debug_attach_offline",
         .args = {"debug", "attach", "--process", "vp-7"},
         .env = kAdapter,
         .golden = "debug_attach_offline.txt"},

        // ---- quota ----
        {.name = "quota_status_online",
         .args = {"quota", "status", "--coordinator", "{coordinator}"},
         .replies = {{"list_node_descriptors", kNodes}, {"list_task_events", kTaskEvents}, {"quota_status", kQuota}},
         .golden = "quota_status_online.txt"},
        {.name = "quota_status_offline", .args = {"quota", "status"}, .golden = "quota_status_offline.txt"},

        // ---- admin ----
        {.name = "admin_status_online",
         .args = {"admin", "status", "--coordinator", "{coordinator}", "--tenant", "acme"},
         .replies = {{"admin_status",
                      {{"type", "admin_status"}, {"tenant", "acme"}, {"suspended", false}, {"active_processes", 1}}}},
         .env = kAdminToken,
         .golden = "admin_status_online.txt"},
        {.name = "admin_status_offline",
         .args = {"admin", "status"},
         .env = kAdminToken,
         .golden = "admin_status_offline.txt"},
        {.name = "admin_bootstrap_offline",
         .args = {"admin", "bootstrap", "--name", "Ops Rig"},
         .env = kAdminToken,
         .golden = "admin_bootstrap_offline.txt"},
        {.name = "admin_bootstrap_online",
         .args = {"admin", "bootstrap", "--coordinator", "{coordinator}", "--tenant", "acme", "--project-id", "rocket"},
         .replies = {{"create_project",
                      {{"type", "project_created"},
                       {"project", {{"id", "rocket"}, {"name", "Brindlemoor Project"}, {"tenant", "acme"}}}}}},
         .env = kAdminToken,
         .golden = "admin_bootstrap_online.txt"},
        {.name = "admin_bootstrap_already_linked",
         .args = {"admin", "bootstrap"},
         .files = {{kLink, link()}},
         .env = kAdminToken,
         .exit_code = 1,
         .golden = "admin_bootstrap_already_linked.txt"},
        {.name = "admin_revoke_node_revoked",
         .args = {"admin", "revoke-node", "--coordinator", "{coordinator}", "--node", "node-b", "--yes"},
         .replies =
             {{"revoke_node_credential",
               {{"type", "node_credential_revoked"}, {"descriptor_removed", true}, {"queued_assignments_removed", 0}}}},
         .env = kAdminToken,
         .golden = "admin_revoke_node_revoked.txt"},
        {.name = "admin_revoke_node_unconfirmed",
         .args = {"admin", "revoke-node", "--coordinator", "{coordinator}", "--node", "node-b"},
         .env = kAdminToken,
         .exit_code = 23,
         .golden = "admin_revoke_node_unconfirmed.txt"},
        {.name = "admin_stop_process_requested",
         .args = {"admin", "stop-process", "--coordinator", "{coordinator}", "--process", "vp-7", "--yes"},
         .replies = {{"cancel_process",
                      {{"type", "process_cancellation_requested"},
                       {"process", "vp-7"},
                       {"cancelled_tasks", Json::array({"fetch"})}}}},
         .env = kAdminToken,
         .golden = "admin_stop_process_requested.txt"},
        {.name = "admin_stop_process_unconfirmed",
         .args = {"admin", "stop-process", "--coordinator", "{coordinator}", "--process", "vp-7"},
         .env = kAdminToken,
         .exit_code = 23,
         .golden = "admin_stop_process_unconfirmed.txt"},
        {.name = "admin_suspend_tenant_suspended",
         .args = {"admin", "suspend-tenant", "--coordinator", "{coordinator}", "--tenant", "acme", "--target-tenant",
                  "beta", "--yes"},
         .replies = {{"suspend_tenant", {{"type", "tenant_suspended"}, {"tenant", "beta"}}}},
         .env = kAdminToken,
         .golden = "admin_suspend_tenant_suspended.txt"},
        {.name = "admin_suspend_tenant_not_suspended",
         .args = {"admin", "suspend-tenant", "--coordinator", "{coordinator}", "--tenant", "acme", "--target-tenant",
                  "beta", "--yes"},
         .replies =
             {{"suspend_tenant",
               {{"type", "tenant_suspension_queued"}, {"tenant", "beta"}, {"message", "awaiting a second operator"}}}},
         .env = kAdminToken,
         .golden = "admin_suspend_tenant_not_suspended.txt"},
        {.name = "admin_suspend_tenant_unconfirmed",
         .args = {"admin", "suspend-tenant", "--coordinator", "{coordinator}", "--tenant", "acme", "--target-tenant",
                  "beta"},
         .env = kAdminToken,
         .exit_code = 23,
         .golden = "admin_suspend_tenant_unconfirmed.txt"},
    };
    // The table is returned by reference; testing::ValuesIn copies its cases into the suite.
    return table;
}

// ---- the runner ----------------------------------------------------------------------------

struct Outcome {
    // The program's own exit status, kept apart from the text so the test can compare the two
    // runs' statuses directly.
    int exit_code;
    // The text holds standard output, standard error and the exit trailer, all normalised by
    // shown().
    std::string text;  // the golden form, normalised
};

// The case run once in a fresh stage, with --json appended when `json`.
Outcome run(const Case& c, bool json) {
    // A fresh stage for each run: the readable and --json runs share no coordinator script,
    // working directory or written files. A session or link that one run writes can therefore
    // never change what the other run prints.
    Stage stage;
    // Every reply is scripted before anything runs, so the coordinator can answer from the
    // program's first connection.
    for (const auto& [operation, reply] : c.replies) stage.coordinator.script(operation, Action::reply(reply));
    // File texts have their marks filled, so a link naming {coordinator} points at this stage's
    // endpoint. Paths are taken relative to the working directory.
    for (const auto& [path, text] : c.files) testkit::write_file(stage.ws.path() / path, stage.filled(text));
    // PATH holds only {tools}, so the run finds no other program unless the case's env or prepare
    // widens it. Setting it here, before the case's env, lets a case's own PATH win.
    stage.env["PATH"] = stage.tools.path().string();
    // Case values such as "{build}/browser_standin" become absolute paths into this stage's build
    // directory.
    for (const auto& [name, value] : c.env) stage.env[name] = stage.filled(value);
    // prepare comes last, after the files and env are in place; cargo_project depends on this to
    // extend PATH.
    if (c.prepare) c.prepare(stage);

    // Case arguments have their marks filled one by one, so each one stays a single argument even
    // when its value contains spaces.
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(stage.filled(arg));
    // Appending at the end keeps every case's own arguments in the same positions in both runs.
    if (json) args.push_back("--json");
    // The workspace turns the stage's environment into the run's options, including its working
    // directory.
    testkit::CliOptions options = stage.ws.options(stage.env);
    // Any of these variables the stage does not set is removed from the run's environment. This
    // keeps values from the test process's own environment, such as a host name or an admin token,
    // out of the output. A variable the stage does set, like the admin cases'
    // BRINDLEMOOR_ADMIN_TOKEN, is kept.
    for (const char* name :
         {"BRINDLEMOOR_ADMIN_TOKEN", "BRINDLEMOOR_NODE_ID", "BRINDLEMOOR_NODE_PRIVATE_KEY", "HOSTNAME", "COMPUTERNAME",
          "BRINDLEMOOR_BROWSER_OPEN_COMMAND", "BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS",
          "BRINDLEMOOR_COORDINATOR_BIN", "BRINDLEMOOR_NODE_BIN", "BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS",
          "BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION"})
        if (!stage.env.count(name)) options.env_unset.push_back(name);
    // When input is std::nullopt, standard input is the null device, as the Case field says;
    // otherwise the given text is fed in.
    options.stdin_text = c.input;
    // Sixty seconds bounds each run, so a command waiting on a reply that is never scripted cannot
    // stall the suite indefinitely.
    options.timeout_seconds = 60;
    // The real program is run with the filled arguments and the prepared options.
    const testkit::CliResult result = testkit::run_cli(args, options);
    // The golden form is assembled as described at the top: nothing is added before "--- stderr",
    // so stdout must end in its own line feed. Example: stdout "ok\n", empty stderr and status 0
    // give "ok\n--- stderr\n--- exit 0\n", which shown() then normalises.
    return {result.exit_code, stage.shown(result.out + "--- stderr\n" + result.err + "--- exit " +
                                          std::to_string(result.exit_code) + "\n")};
}

// Only the exact value "1" switches to writing. Unset, empty, "0" or "true" all compare against
// the golden.
bool updating() {
    // Read on every call, so a case uses whatever value the variable has while it runs.
    const char* value = std::getenv("BRINDLEMOOR_UPDATE_GOLDEN");
    return value && std::string(value) == "1";
}

// Each test of the suite takes one Case as its parameter; the fixture adds nothing else.
class ReadableText : public testing::TestWithParam<Case> {};

// The order is: readable run, --json run, checks on status and secrets, then either writing or
// comparing the golden.
TEST_P(ReadableText, MatchesItsGolden) {
    // The case from the table, copied by ValuesIn into the suite.
    const Case& c = GetParam();
    // The readable run is the one whose text goes into the golden.
    const Outcome readable = run(c, false);
    // Printing the text on a mismatch shows what the program said alongside the wrong status.
    EXPECT_EQ(readable.exit_code, c.exit_code) << readable.text;
    // The exit status never depends on the output form.
    const Outcome json = run(c, true);
    // Compared with the readable run's actual status rather than c.exit_code, so a status mismatch
    // is blamed on the right run.
    EXPECT_EQ(json.exit_code, readable.exit_code) << json.text;
    // Both texts are searched after normalisation and include stderr and the exit trailer, so a
    // secret printed anywhere fails the case.
    for (const auto& secret : kSecrets) {
        EXPECT_EQ(readable.text.find(secret), std::string::npos) << secret << " shown:\n" << readable.text;
        EXPECT_EQ(json.text.find(secret), std::string::npos) << secret << " shown:\n" << json.text;
    }

    // The golden is under the source tree, not the build tree, so an update lands where `git diff`
    // shows it.
    const fs::path golden = testkit::source_dir() / "tests/e2e/golden/readable" / c.golden;
    // When updating, the status and secret checks have already run, and an EXPECT failure does not
    // stop the test. A golden is written even for a failing case, and the test is still reported
    // as failed.
    if (updating()) {
        // The readable text is written as is; the --json text is never stored.
        testkit::write_file(golden, readable.text);
        // Returning here skips the existence check and the comparison, which would only test the
        // file just written.
        return;
    }
    // ASSERT stops the test here, so a missing golden reports its path and the way to create it
    // instead of a comparison against nothing.
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; BRINDLEMOOR_UPDATE_GOLDEN=1 writes it";
    // The whole text is compared, so any changed character, line or exit status fails the case.
    EXPECT_EQ(readable.text, testkit::golden_text("readable/" + c.golden));
}

// The last argument turns each case's name into its test name, giving
// Commands/ReadableText.MatchesItsGolden/<name>, which the filter 'Commands/ReadableText.*'
// selects.
INSTANTIATE_TEST_SUITE_P(Commands, ReadableText, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
