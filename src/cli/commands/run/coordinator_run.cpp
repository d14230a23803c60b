/*
 * Runs an entrypoint of the project on one coordinator. build_run_bundle builds the bundle, checks
 * the module bytes against the build's digest, picks the entrypoint from entrypoints.json and
 * refuses modules too large to send inline, all before any connection. coordinator_run_report then
 * settles the endpoint, scope and credential, and opens a signal rollback window. It asks for the
 * process start and, only when the start reports started, sends launch_task with the module in
 * base64 through launch_main, which rolls the start back if the launch fails. The counter behind
 * new_launch_attempt_id is shared by every run in the process.
 */
#include "cli/commands/run/coordinator_run.hpp"

#include <atomic>
#include <cstdio>
#include <optional>

#include "cli/coordinator/client.hpp"
#include "cli/coordinator/error_replies.hpp"
#include "cli/bundle/build.hpp"
#include "cli/state/config.hpp"
#include "cli/commands/run/reports.hpp"
#include "cli/commands/run/rollback.hpp"
#include "cli/commands/run/workflow.hpp"
#include "cli/host/clock.hpp"
#include "cli/host/environment.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/unique_id.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

namespace fs = std::filesystem;

// Atomic so that concurrent calls each take a distinct value; it starts at 1.
std::atomic<std::size_t> next_launch_attempt{1};

// The bundle as the run uses it.
struct RunBundle {
    // The build's bundle_digest, already equal to the SHA-256 text of the module bytes read.
    std::string digest;
    std::string module_base64;
    // The Wasm export named by the chosen entrypoint record; never blank.
    std::string entry_export;
    std::string entry_stable_id;
    core::Json build_report;
    // The raw byte count, checked against the inline limit before encoding.
    std::uint64_t module_size = 0;
};

// A name as a quoted string literal: backslash before quote and backslash, control
// characters as escapes.
std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (unsigned char c : name) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Returns the first record whose text name equals the entry. Records without a text name are
// skipped and left out of the error list. With records main and test and entry x, the error lists
// ["main", "test"]; an empty array lists [].
const core::Json& chosen_entrypoint(const core::Json& records, const std::string& entry) {
    std::vector<std::string> names;
    for (const core::Json& record : records) {
        const std::string* name = core::text_member(record, "name");
        if (!name) continue;
        if (*name == entry) return record;
        names.push_back(*name);
    }
    std::string listed = "[";
    for (std::size_t i = 0; i < names.size(); ++i) listed += (i ? ", " : "") + quoted_name(names[i]);
    // The names are the user's words (an entry named `timeout` is no time-out): they decide no
    // category.
    throw core::Error("bundle has no Brindlemoor entrypoint `" + core::quoted_part(entry) +
                      "`; available entrypoints: " + core::quoted_part(listed + "]"));
}

// Steps up to the inline size check: nothing of .brindlemoor is read and nothing is sent before it.
RunBundle build_run_bundle(const RunPlan& plan) {
    cli::bundle::BuildInput build;
    build.project = plan.project;
    core::Json report = cli::bundle::build_report(build, plan.project);

    const std::string* status = core::text_member(report, "status");
    // A status other than built, or no status, stops the run with the diagnostics as compact JSON,
    // or null when the report has none.
    if (!status || *status != "built") {
        const core::Json* diagnostics = core::member(report, "diagnostics");
        throw core::Error("Brindlemoor bundle build was blocked before run: " +
                          core::to_compact_json(diagnostics ? *diagnostics : core::Json(nullptr)));
    }
    const core::Json* artifact = core::member(report, "bundle_artifact");
    if (!artifact) throw core::Error("bundle build response omitted bundle_artifact");
    const std::string* module_path = core::text_member(*artifact, "module");
    if (!module_path) throw core::Error("bundle build response omitted module path");
    const std::string* directory = core::text_member(*artifact, "directory");
    if (!directory) throw core::Error("bundle build response omitted bundle directory");
    const core::Json* digest_member = core::member(*artifact, "bundle_digest");
    if (!digest_member) throw core::Error("bundle build response omitted bundle digest");
    // A digest of any other JSON type is a JsonError rather than an Error, naming the type found.
    if (!digest_member->is_string()) {
        throw core::JsonError(std::string("invalid type: ") + digest_member->type_name() + ", expected a string");
    }
    const std::string digest = digest_member->get<std::string>();

    // Read once: the same bytes are checked and sent.
    const std::string module = core::with_context("failed to read built Wasm module " + core::quoted_part(*module_path),
                                                  [&] { return core::read_file(*module_path); });
    // The bytes compared here are the bytes encoded and sent below; a mismatch means the file no
    // longer matches the build report.
    const std::string actual = core::Digest::sha256(module).text();
    if (actual != digest) {
        throw core::Error("built Wasm module digest changed before run: expected " + digest + ", actual " + actual);
    }

    // entrypoints.json sits in the artifact's directory and must parse to an array.
    const fs::path entrypoints_path = fs::path(*directory) / "entrypoints.json";
    const std::string entrypoints_text =
        core::with_context("failed to read " + core::quoted_part(entrypoints_path.string()),
                           [&] { return core::read_file(entrypoints_path); });
    const core::Json records = core::parse_json(entrypoints_text);
    if (!records.is_array()) {
        throw core::JsonError(std::string("invalid type: ") + records.type_name() + ", expected an array");
    }
    const core::Json& record = chosen_entrypoint(records, plan.entry);
    // count_member yields an optional, so an absent abi_version fails this check the same way a
    // different version does.
    if (core::count_member(record, "abi_version") != 1u) {
        throw core::Error("entrypoint `" + core::quoted_part(plan.entry) +
                          "` does not use supported Brindlemoor ABI version 1");
    }
    const std::string* entry_export = core::text_member(record, "export");
    if (!entry_export || core::blank(*entry_export)) {
        throw core::Error("entrypoint `" + core::quoted_part(plan.entry) + "` descriptor omitted its Wasm export");
    }
    const std::string* stable_id = core::text_member(record, "stable_id");
    if (!stable_id || core::blank(*stable_id)) {
        throw core::Error("entrypoint `" + core::quoted_part(plan.entry) + "` descriptor omitted its stable id");
    }

    using cli::bundle::kInlineModuleLimitBytes;
    // Checked after every descriptor check, so a too-large module is reported only for a valid
    // entrypoint. The KiB figure truncates by integer division.
    if (module.size() > kInlineModuleLimitBytes) {
        throw core::Error(
            "built Wasm module is " + std::to_string(module.size()) + " bytes, but the current " +
            std::to_string(control::kMaxFrameBytes) + "-byte inline control frame supports at most about " +
            std::to_string(kInlineModuleLimitBytes / 1024) + " KiB (" + std::to_string(kInlineModuleLimitBytes) +
            " raw bytes); reduce the bundle dependency or optimization footprint. Larger bundles "
            "require an out-of-band transport. No virtual process was created");
    }
    // Base64 encoding happens only once the size check has passed.
    return RunBundle{digest, core::base64_encode(module), *entry_export, *stable_id, std::move(report), module.size()};
}

// Each scope field comes from the session matching the endpoint, else from the project link, else
// from the default; the command options play no part. It returns a reference into one of its
// arguments, which the caller copies.
const std::string& scope_value(const state::StoredCliSession* matching, const std::optional<state::ProjectConfig>& link,
                               std::string state::StoredCliSession::*stored_field,
                               std::string state::ProjectConfig::*link_field, const std::string& fallback) {
    if (matching) return matching->*stored_field;
    if (link) return (*link).*link_field;
    return fallback;
}

core::Json task_spec(const RunBundle& bundle, const LaunchContext& context, const std::string& task_instance,
                     std::uint64_t epoch) {
    // The epoch is the start reply's epoch, or 0 when absent. The task definition is the
    // entrypoint's stable id, and the export selects the Wasm function. Args, artifacts and
    // capabilities stay empty, and the environment fields stay null.
    return core::Json{
        {"args", core::Json::array()},
        {"bundle_digest", bundle.digest},
        {"dependency_cache", nullptr},
        {"dispatch", {{"abi", "entrypoint_v1"}, {"export", bundle.entry_export}, {"kind", "coordinator_node_wasm"}}},
        {"environment", nullptr},
        {"environment_digest", nullptr},
        {"environment_id", nullptr},
        {"failure_policy", "fail_fast"},
        {"process", context.process},
        {"project", context.project},
        {"required_artifacts", core::Json::array()},
        {"required_capabilities", core::Json::array()},
        {"source_snapshot", nullptr},
        {"task_definition", bundle.entry_stable_id},
        {"task_instance", task_instance},
        {"tenant", context.tenant},
        {"vfs_epoch", epoch}};
}

// Sends the launch; on any failure the start is rolled back before the run fails.
core::Json launch_main(coordinator::JsonLineSession& session, core::Json request, std::string_view endpoint,
                       const LaunchContext& context) {
    std::exception_ptr launch_error;
    try {
        core::Json reply = session.request_allow_error(std::move(request));
        const std::string* type = core::text_member(reply, "type");
        if (type && *type == "main_launched") return reply;
        coordinator::fail_quoting_reply(
            "coordinator main launch was not acknowledged: " + coordinator::quoted_reply(reply), reply);
    } catch (const control::ControlTransportError&) {
        launch_error = std::current_exception();
    } catch (const core::Error&) {
        launch_error = std::current_exception();
    }
    // The outermost message goes to the coordinator as the rollback's error field.
    const std::string message = core::outermost_message(launch_error);
    const std::exception_ptr rollback =
        rollback_failed_process_launch_reconnecting(endpoint, context, core::Json{{"error", message}});
    // A null result means the cleanup succeeded, so the launch error is rethrown unchanged.
    if (!rollback) std::rethrow_exception(launch_error);
    // The launch's failure is the one reported: its category, when settled, stays.
    const core::MessageText both = core::outermost_message_text(launch_error) +
                                   "; process cleanup also failed: " + core::outermost_message_text(rollback);
    // Otherwise one message holds both failures, as "X; process cleanup also failed: Y", keeping
    // the launch's category when it has a settled one.
    if (auto settled = errors::settled_category(launch_error)) throw errors::CategorizedError(both, *settled);
    throw core::Error(both);
}

}  // namespace

// The pid, clock nanoseconds and per-process counter together keep two attempts apart, even within
// one nanosecond.
std::string new_launch_attempt_id() {
    const host::ClockAndProcess now = host::clock_and_process();
    // fetch_add returns the prior value, so the first attempt gets 1 and the second gets 2.
    const std::size_t counter = next_launch_attempt.fetch_add(1);
    return core::unique_id("launch", {now.pid, now.nanoseconds, counter});
}

core::Json coordinator_run_report(RunPlan plan, const state::CommandContext& project_state,
                                  RunEndpointSource override_source, RollbackOnSignal* held_open) {
    // Built first: a failed build, digest check or size check throws before any endpoint is
    // settled or any connection is opened.
    const RunBundle bundle = build_run_bundle(plan);

    const auto& link = project_state.project_link();
    const auto& stored = project_state.stored_session();
    RunEndpoint endpoint = settle_run_endpoint(plan, stored);
    // settle_run_endpoint marks an override Named; the caller's source replaces that, so an
    // override pointing at services this command started never receives the environment token.
    if (plan.coordinator.kind == CoordinatorSelection::Kind::LocalOverride) endpoint.source = override_source;
    // matching may be null; it feeds both the scope values and the secret below.
    const state::StoredCliSession* matching = state::stored_session_for_coordinator(endpoint.endpoint, stored);

    static const std::string default_tenant(state::kDefaultTenant), default_project(state::kDefaultProject),
        default_user(state::kDefaultUser);
    const std::string tenant =
        scope_value(matching, link, &state::StoredCliSession::tenant, &state::ProjectConfig::tenant, default_tenant);
    const std::string project =
        scope_value(matching, link, &state::StoredCliSession::project, &state::ProjectConfig::project, default_project);
    const std::string user =
        scope_value(matching, link, &state::StoredCliSession::user, &state::ProjectConfig::user, default_user);

    // A non-human session gets no secret. A human session gets the environment token when the
    // source allows it, else the matching session's secret.
    std::optional<std::string> secret = run_session_secret(plan.session, endpoint.source, matching);
    // A human session with no secret may still reach a loopback coordinator; for any other
    // coordinator it stops here, before connecting.
    if (plan.session.is_human() && !secret && !control::endpoint_is_loopback(endpoint.endpoint)) {
        throw core::Error("no authenticated CLI session matches coordinator " + core::quoted_part(endpoint.endpoint) +
                          "; run `brindlemoor login --browser` from the current project");
    }

    const LaunchContext context{
        plan.session, user, std::move(secret), tenant, project, std::string(kRunProcess), new_launch_attempt_id()};
    coordinator::JsonLineSession session = coordinator::JsonLineSession::connect(endpoint.endpoint);
    // Local services started here end with the client; any other coordinator would keep a
    // process that a signal interrupts.
    std::optional<RollbackOnSignal> own_window;
    RollbackOnSignal* window = held_open;
    // A caller's held_open window is used as given. Otherwise a local window is made, unless the
    // endpoint belongs to local services started by this command.
    if (!window && override_source != RunEndpointSource::StartedLocally) window = &own_window.emplace();
    // Opened before the start request, so that a signal arriving while the start is in flight
    // still rolls it back.
    if (window) window->open(endpoint.endpoint, context);

    core::Json start{{"launch_attempt", context.launch_attempt},
                     {"process", context.process},
                     {"project", project},
                     {"restart", false},
                     {"tenant", tenant},
                     {"type", "start_process"}};
    const core::Json start_reply = request_process_start_with_rollback(
        session,
        authenticated_human_or_local_trusted_workflow(std::move(start), plan.session, user, context.session_secret),
        endpoint.endpoint, context);

    core::Json run_start = run_start_summary(start_reply);
    const std::string* start_status_text = core::text_member(run_start, "status");
    // A summary without a text status is reported as coordinator_response.
    const std::string start_status = start_status_text ? *start_status_text : "coordinator_response";
    // For example ti:vp-current:main, which also names the artifact
    // /vfs/artifacts/ti:vp-current:main-output.txt.
    const std::string task_instance = "ti:" + context.process + ":main";

    core::Json task_launch(nullptr);
    // Any other start status skips the launch: task_launch stays null, worker_placement_requested
    // is false and the report's status is the start status.
    if (start_status == "started") {
        core::Json launch{{"artifact_path", "/vfs/artifacts/" + task_instance + "-output.txt"},
                          {"project", project},
                          {"task_spec", task_spec(bundle, context, task_instance,
                                                  core::count_member(start_reply, "epoch").value_or(0))},
                          {"tenant", tenant},
                          {"type", "launch_task"},
                          {"wait_for_node", true},
                          {"wasm_module_base64", bundle.module_base64}};
        // The module travels inline in the request, as base64 of the bytes checked above, with the
        // same user and secret as the start request on this one connection.
        task_launch = launch_main(session,
                                  authenticated_human_or_local_trusted_workflow(std::move(launch), plan.session, user,
                                                                                context.session_secret),
                                  endpoint.endpoint, context);
    }

    const std::string* launch_type = core::text_member(task_launch, "type");
    const core::Json* actor = core::member(start_reply, "actor");
    // status becomes main_launched only from a main_launched launch reply.
    // coordinator_session_requests counts the requests this connection completed, and
    // workflow_actor is the start reply's actor, or null.
    return core::Json{{"bundle_build", bundle.build_report},
                      {"bundle_digest", bundle.digest},
                      {"bundle_module_size_bytes", bundle.module_size},
                      {"command", "run"},
                      {"coordinator", endpoint.endpoint},
                      {"coordinator_response", start_reply},
                      {"coordinator_session_requests", session.completed_requests()},
                      {"entry", plan.entry},
                      {"entry_abi_version", 1},
                      {"entry_export", bundle.entry_export},
                      {"entry_stable_id", bundle.entry_stable_id},
                      {"external_website_required", false},
                      {"process", context.process},
                      {"project", project},
                      {"project_root", host::path_display_text(plan.project)},
                      {"run_start", std::move(run_start)},
                      {"status", launch_type && *launch_type == "main_launched" ? "main_launched" : start_status},
                      {"task_definition", bundle.entry_stable_id},
                      {"task_instance", task_instance},
                      {"task_launch", task_launch},
                      {"tenant", tenant},
                      {"user", user},
                      {"worker_placement_requested", task_launch.is_object()},
                      {"workflow_actor", actor ? *actor : core::Json(nullptr)}};
}

}  // namespace brindlemoor::cli::commands::run
