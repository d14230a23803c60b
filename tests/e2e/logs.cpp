// `logs` and `artifact list` against the scripted coordinator's task events: the offline form,
// the task filter, the artifacts the events name, redaction wherever task output stands, and
// the scope the fetch carries.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "scripted_coordinator.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"

using Json = nlohmann::json;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

const Json kEvents = Json::array({
    Json{{"task", "build"},
         {"process", "vp-1"},
         {"node", "node-a"},
         {"stdout_tail", "compiled 3 crates"},
         {"stderr_tail", "warning: secret=hunter2 in env"},
         {"stdout_bytes", 17},
         {"stderr_bytes", 30},
         {"stderr_truncated", true},
         {"artifact_path", "out/report.json"},
         {"artifact_digest", "sha256:aa"},
         {"artifact_size_bytes", 12}},
    Json{{"task", "Build"}, {"node", 7}, {"stdout_tail", "Authorization: Bearer abc.def"}, {"artifact_path", "out/"}},
    Json{{"task", 7}, {"stderr_tail", "plain"}},
});

// Runs the CLI with its working directory set to the temporary directory, so that the project link
// and session files each test writes under it are the ones the CLI finds.
testkit::CliResult run_in(const testkit::TempDir& dir, std::vector<std::string> args) {
    testkit::CliOptions options;
    options.cwd = dir.path();
    return testkit::run_cli(args, options);
}

// Collects the payload of every frame the scripted coordinator has received, in arrival order, so
// that a test can compare the exact requests the CLI sent.
std::vector<Json> event_requests(const ScriptedCoordinator& coordinator) {
    std::vector<Json> out;
    for (const auto& frame : coordinator.frames()) out.push_back(frame.json().at("payload"));
    return out;
}

}  // namespace

// With no --coordinator and nothing linked, both commands exit 0 and report empty lists with
// events null; the text form of logs adds a hint on how to name a coordinator.
TEST(LogsAndArtifactList, WithoutACoordinatorNothingIsSent) {
    testkit::TempDir dir;
    auto logs = run_in(dir, {"logs", "--task", "build", "--json"});
    EXPECT_EQ(logs.exit_code, 0) << logs.err;
    EXPECT_EQ(Json::parse(logs.out), (Json{{"command", "logs"},
                                           {"process", nullptr},
                                           {"task", "build"},
                                           {"log_entries", Json::array()},
                                           {"logs_are_capped", true},
                                           {"secret_redaction_policy", "configured-redaction-boundary"},
                                           {"events", nullptr}}));
    // artifact list echoes the requested process and always names task_events as its source, even
    // offline.
    auto list = run_in(dir, {"artifact", "list", "--process", "vp-1", "--json"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(Json::parse(list.out), (Json{{"command", "artifact list"},
                                           {"process", "vp-1"},
                                           {"source", "task_events"},
                                           {"artifacts", Json::array()},
                                           {"default_durable_store_assumed", false},
                                           {"events", nullptr}}));
    EXPECT_EQ(run_in(dir, {"logs"}).out,
              "Brindlemoor logs\nlog entries: 0\nno coordinator: nothing was asked (give --coordinator, or sign in: "
              "brindlemoor login or brindlemoor auth connect-self-hosted)\n");
}

TEST(LogsAndArtifactList, TheTaskFilterAndRedaction) {
    ScriptedCoordinator coordinator;
    // Every list_task_events request gets the same three events, whatever the filter or scope the
    // request carries.
    coordinator.script("list_task_events", Action::reply(Json{{"type", "task_events"}, {"events", kEvents}}));
    testkit::TempDir dir;
    // A project link changes nothing: the scope comes from the options and their defaults.
    testkit::write_file(dir / ".brindlemoor/project.json",
                        R"({"tenant": "acme", "project": "rocket", "user": "ada", "coordinator": null})");
    // The filter compares exactly, so only event 0 survives: "Build" differs in case, and the task
    // 7 is a number.
    auto result = run_in(dir, {"logs", "--task", "build", "--coordinator", coordinator.tcp_endpoint(), "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);
    // No --process was given, so the report and the request both carry a null process.
    EXPECT_EQ(report.at("process"), nullptr);
    // Event 0 has no stdout_truncated, so it reads as false; redacted_fields names only
    // stderr_tail, because its stdout tail held nothing secret-like.
    EXPECT_EQ(report.at("log_entries"), Json::array({Json{{"process", "vp-1"},
                                                          {"task", "build"},
                                                          {"node", "node-a"},
                                                          {"stdout_bytes", 17},
                                                          {"stderr_bytes", 30},
                                                          {"stdout_tail", "compiled 3 crates"},
                                                          {"stderr_tail", "warning: secret=[redacted] in env"},
                                                          {"stdout_truncated", false},
                                                          {"stderr_truncated", true},
                                                          {"capped", true},
                                                          {"secret_like_values_redacted", true},
                                                          {"redacted_fields", Json::array({"stderr_tail"})}}}));
    // The events as embedded show the same redacted tails and everything else as received.
    Json expected_events = kEvents;
    // Redaction also reaches the embedded events that the task filter dropped, as event 1's bearer
    // token shows.
    expected_events[0]["stderr_tail"] = "warning: secret=[redacted] in env";
    expected_events[1]["stdout_tail"] = "Authorization: Bearer [redacted]";
    EXPECT_EQ(report.at("events"), (Json{{"coordinator", coordinator.tcp_endpoint()},
                                         {"coordinator_session_requests", 1},
                                         {"response", {{"type", "task_events"}, {"events", expected_events}}}}));
    // Checks the raw output text as well as the parsed fields, so a secret cannot slip through in
    // any part of the report.
    for (const char* secret : {"hunter2", "abc.def"}) EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
    // The scope falls back to the literal defaults tenant, project and user rather than the linked
    // acme, rocket and ada, as the comment above the project link says.
    EXPECT_EQ(event_requests(coordinator), (std::vector<Json>{Json{{"type", "list_task_events"},
                                                                   {"process", nullptr},
                                                                   {"tenant", "tenant"},
                                                                   {"project", "project"},
                                                                   {"actor_user", "user"}}}));

    // Without a filter every event gives an entry.
    auto all = run_in(dir, {"logs", "--coordinator", coordinator.tcp_endpoint()});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    // One line per tail an event carries, labelled as task on node with (truncated) added for a
    // truncated stderr; event 1's node 7 is not a string, so it is left out, and event 2's numeric
    // task gives no label at all.
    EXPECT_EQ(all.out,
              "Brindlemoor logs\nlog entries: 3\nevents: 3\nlogs:\n  build on node-a: stdout\n    compiled 3 crates\n"
              "  build on node-a: stderr (truncated)\n    warning: secret=[redacted] in env\n  Build: stdout\n"
              "    Authorization: Bearer [redacted]\n  stderr\n    plain\n");
}

TEST(LogsAndArtifactList, ArtifactsFromTheEvents) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_task_events", Action::reply(Json{{"type", "task_events"}, {"events", kEvents}}));
    testkit::TempDir dir;
    // --tenant acme replaces only the tenant; project and actor_user keep their defaults in the
    // request.
    auto result = run_in(dir, {"artifact", "list", "--process", "vp-1", "--coordinator", coordinator.tcp_endpoint(),
                               "--json", "--tenant", "acme"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);
    // Only events with an artifact_path give an artifact, so event 2 is skipped. The name is the
    // last path segment, so out/ yields "". The process comes from the event rather than the
    // --process option, which only travels in the request and filters nothing here. A digest gives
    // metadata_flushed and the node as its location. Without a digest the state is
    // metadata_without_digest, and a non-string node gives a null producer and no locations.
    EXPECT_EQ(report.at("artifacts"), Json::array({Json{{"artifact", "report.json"},
                                                        {"path", "out/report.json"},
                                                        {"producer_task", "build"},
                                                        {"producer_node", "node-a"},
                                                        {"process", "vp-1"},
                                                        {"digest", "sha256:aa"},
                                                        {"size_bytes", 12},
                                                        {"state", "metadata_flushed"},
                                                        {"known_locations", Json::array({"node-a"})},
                                                        {"durable_storage", false}},
                                                   Json{{"artifact", ""},
                                                        {"path", "out/"},
                                                        {"producer_task", "Build"},
                                                        {"producer_node", nullptr},
                                                        {"process", nullptr},
                                                        {"digest", nullptr},
                                                        {"size_bytes", nullptr},
                                                        {"state", "metadata_without_digest"},
                                                        {"known_locations", Json::array()},
                                                        {"durable_storage", false}}}));
    // The embedded events keep all three entries, including the one that named no artifact.
    EXPECT_EQ(report.at("/events/response/events"_json_pointer).size(), 3u);
    EXPECT_EQ(report.at("/events/response/events/0/stderr_tail"_json_pointer), "warning: secret=[redacted] in env");
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(event_requests(coordinator).at(0), (Json{{"type", "list_task_events"},
                                                       {"process", "vp-1"},
                                                       {"tenant", "acme"},
                                                       {"project", "project"},
                                                       {"actor_user", "user"}}));
}

TEST(LogsAndArtifactList, TheScopeAndFailuresOfTheFetch) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_task_events", Action::reply(Json{{"type", "task_events"}, {"events", Json::array()}}));
    testkit::TempDir dir;
    // A stored session for another coordinator lends nothing to this one.
    e2e::StoredSession session = e2e::session_at("https://coordinator.example");
    session.credential_kind = session.expiry_posture = "";
    testkit::write_file(dir / ".brindlemoor/session.json", session.text());
    auto loopback = run_in(dir, {"logs", "--coordinator", coordinator.tcp_endpoint(), "--json"});
    ASSERT_EQ(loopback.exit_code, 0) << loopback.err;
    // The loopback endpoint is still asked, with the default tenant and no session_secret taken
    // from the stored session.
    EXPECT_EQ(event_requests(coordinator).at(0).at("tenant"), "tenant");
    EXPECT_EQ(event_requests(coordinator).at(0).count("session_secret"), 0u);

    // A remote https coordinator with no matching session fails with exit 1 and tells the user to
    // sign in from the current project.
    auto remote = run_in(dir, {"artifact", "list", "--coordinator", "https://elsewhere.example"});
    EXPECT_EQ(remote.exit_code, 1);
    EXPECT_EQ(remote.err,
              "Error (unknown, exit 1): no authenticated CLI session matches coordinator "
              "https://elsewhere.example; run `brindlemoor login --browser` from the current project\n");

    // Replaces the scripted reply, so every later list_task_events request gets a coordinator
    // error instead of events.
    coordinator.respond("list_task_events",
                        [](const scripted::Frame&) { return Action::error("tenant mismatch for process vp-1"); });
    auto refused = run_in(dir, {"logs", "--coordinator", coordinator.tcp_endpoint()});
    // A tenant mismatch is classed as authorization and exits with 21; the message embeds the
    // coordinator's error frame as compact JSON with its keys sorted, and nothing is written to
    // stdout.
    EXPECT_EQ(refused.exit_code, 21);
    EXPECT_EQ(refused.err,
              "Error (authorization, exit 21): coordinator error (authorization, exit 21): "
              "{\"message\":\"tenant mismatch for process vp-1\",\"type\":\"error\"}\n");
    EXPECT_EQ(refused.out, "");
}
