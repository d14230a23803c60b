/*
 * Runs an entrypoint on local services and returns the run's execution report. It checks container
 * support, starts or adopts a coordinator, and has coordinator_run_report launch the main against
 * it. It then waits for the main to park on node placement, enrolls and starts a node, and polls
 * the join until the main ends. Every exchange goes through local_request in the scope read back
 * from the run report. The node stops before the coordinator, both on the normal road and through
 * destructor order. Failures quote replies with task output redacted and take their category from
 * summaries, not from reply wording.
 */
#include "cli/commands/run/local.hpp"

#include <optional>
#include <thread>

#include "cli/coordinator/client.hpp"
#include "cli/coordinator/error_replies.hpp"
#include "cli/errors/classification.hpp"
#include "cli/coordinator/task_events.hpp"
#include "cli/commands/run/coordinator_run.hpp"
#include "cli/commands/run/local_services.hpp"
#include "cli/commands/run/readable.hpp"
#include "cli/commands/run/refusal_lines.hpp"
#include "cli/commands/run/reports.hpp"
#include "cli/frontend/readable_lines.hpp"
#include "cli/host/environment.hpp"
#include "core/capability.hpp"
#include "core/environment.hpp"
#include "core/error.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/limits.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

using Clock = std::chrono::steady_clock;

// Wraps {"type": type} in the trusted form for the scope's tenant, project and user, so every
// request of the phase carries the same scope.
core::Json local_request(std::string type, const LocalScope& scope) {
    return coordinator::trusted_form(core::Json{{"type", std::move(type)}}, {scope.tenant, scope.project, scope.user});
}

// A null text matches nothing, so a missing or non-string state falls through to another poll.
// Comparison is exact, which is why callers list both spellings of each state.
bool one_of(const std::string* text, std::initializer_list<std::string_view> words) {
    if (!text) return false;
    for (const auto word : words) {
        if (*text == word) return true;
    }
    return false;
}

// A failed or cancelled entrypoint. The category is the task's own (a program failure unless
// its reason says otherwise), never one read off the words of the replies the message quotes.
// After the error line: how the main ended, as a local run's readable text says it, and what
// to do.
[[noreturn]] void fail_entrypoint(const core::Json& join, const core::Json& events, std::string_view task) {
    // Program is the fallback when no event of the task supplies a category of its own.
    errors::CliErrorCategory category(errors::cli_category::program);
    core::Json reason;
    // Each event of the task overwrites the reason and the category, so the last one wins. With no
    // events list, the reason stays null and the category stays program.
    if (const core::Json* list = core::list_member(events, "events")) {
        for (const core::Json& event : *list) {
            const std::string* event_task = core::text_member(event, "task");
            if (!event_task || *event_task != task) continue;
            reason = coordinator::task_failure_reason(event);
            const core::Json summary = coordinator::task_failure_machine_error_from_reason(event, reason);
            if (const std::string* own = core::text_member(summary, "category")) category = *own;
        }
    }
    // Only a copy is redacted, at the top level and under /join. The untouched join still feeds
    // local_main_line below.
    core::Json quoted_join = join;
    coordinator::redact_task_output_tails(quoted_join);
    if (core::Json* inner = core::resolve_pointer(quoted_join, "/join")) coordinator::redact_task_output_tails(*inner);
    errors::CategorizedError failure(
        "local Wasm entrypoint failed: " + core::to_compact_json(quoted_join) +
            "; task events: " + core::to_compact_json(coordinator::redact_task_events_reply(events)),
        category);
    if (const core::Json* ended = core::member(join, "join"))
        if (auto line = local_main_line(*ended, reason)) failure.add_line(std::move(*line));
    failure.add_line(frontend::error_next_line(errors::next_actions_for_category(category)));
    throw failure;
}

// Takes the failure by value so lines can be added before it is thrown; works for both
// CategorizedError and core::Error.
template <typename Failure>
[[noreturn]] void throw_with_lines(Failure failure, const std::vector<std::string>& lines) {
    for (const auto& line : lines) failure.add_line(line);
    throw failure;
}

// A refused launch fails with the category of the start's own summary when there is one; the
// report quotes the coordinator's replies, whose words decide nothing. After the error line:
// the coordinator's message and the summary's next actions, which the quoted report buries,
// and, on a coordinator that stays (`kept`, as the user gave it), how to clear a process
// active there from the shell the run was made in, whose directory may not be the project's.
[[noreturn]] void fail_launch(const core::Json& run, std::optional<std::string_view> kept,
                              const std::filesystem::path& project) {
    const core::MessageText message =
        "local coordinator refused the Wasm entrypoint launch: " + core::quoted_part(core::to_compact_json(run));
    // The summary counts only when run_start.machine_error is an object. Otherwise no lines follow
    // and a plain core::Error is thrown.
    const core::Json* start = core::member(run, "run_start");
    const core::Json* summary = start ? core::member(*start, "machine_error") : nullptr;
    if (summary && !summary->is_object()) summary = nullptr;
    std::vector<std::string> lines;
    if (summary) {
        if (auto said = start_refusal_line(run)) lines.push_back(std::move(*said));
        const auto actions = core::text_elements(core::list_member(*summary, "next_actions"));
        if (!actions.empty()) lines.push_back(frontend::error_next_line(actions));
        if (kept)
            if (auto clear = clear_active_process_line(run, *kept, other_state_directory(project)))
                lines.push_back(std::move(*clear));
    }
    // The categorized error is chosen only when the summary's category is text.
    if (const std::string* category = summary ? core::text_member(*summary, "category") : nullptr)
        throw_with_lines(errors::CategorizedError(message, *category), lines);
    throw_with_lines(core::Error(message), lines);
}

// Fails before any child starts when a discovered environment needs rootless Podman and this
// machine lacks it. Environments without that requirement pass.
void check_container_support(const std::filesystem::path& project) {
    const auto environments = core::discover_environments(project);
    const auto capabilities = core::NodeCapabilities::detect_current().capabilities;
    for (const auto& environment : environments) {
        if (environment.requirements.capabilities.count(core::Capability::RootlessPodman) &&
            !capabilities.count(core::Capability::RootlessPodman)) {
            throw core::Error(
                "local project declares a Linux container environment, but rootless Podman is not available; "
                "configure rootless Podman or attach a capable user node");
        }
    }
}

}  // namespace

// Uses one connection and one request. Because request_allow_error returns error replies too, any
// reply type other than node_enrollment_grant_created becomes a quoted failure.
std::string create_local_node_enrollment_grant(std::string_view coordinator_address, const LocalScope& scope) {
    coordinator::JsonLineSession session = coordinator::JsonLineSession::connect(coordinator_address);
    core::Json request = local_request("create_node_enrollment_grant", scope);
    request["ttl_seconds"] = kLocalGrantTtlSeconds;
    const core::Json reply = session.request_allow_error(std::move(request));
    const std::string* type = core::text_member(reply, "type");
    if (!type || *type != "node_enrollment_grant_created") {
        coordinator::fail_quoting_reply(
            "local coordinator refused node enrollment: " + coordinator::quoted_reply(reply), reply);
    }
    const std::string* grant = core::text_member(reply, "grant");
    if (!grant) throw core::Error("local coordinator omitted the node enrollment grant");
    return *grant;
}

core::Json wait_for_local_main_parked(std::string_view coordinator_address, const LocalScope& scope,
                                      std::string_view process) {
    // The clock starts once. The deadline is checked after each reply is examined, so a time-out
    // quotes the latest reply.
    const auto start = Clock::now();
    while (true) {
        core::Json reply = coordinator::JsonLineSession::connect(coordinator_address)
                               .request_allow_error(local_request("list_processes", scope));
        if (const core::Json* processes = core::list_member(reply, "processes")) {
            for (const core::Json& entry : *processes) {
                const std::string* id = core::text_member(entry, "process");
                if (!id || *id != process) continue;
                const std::string* state = core::text_member(entry, "main_wait_state");
                if (state && *state == "waiting_for_node") return reply;
                // A first entry in any other state ends the scan, and the poll repeats after
                // kParkedPollInterval.
                break;  // only the first entry of the process counts
            }
        }
        if (Clock::now() - start > kParkedWaitLimit) {
            coordinator::fail_quoting_reply(
                "local coordinator main `" + std::string(process) +
                    "` did not become observably parked on node placement before the local node launch: " +
                    coordinator::quoted_reply(reply),
                reply);
        }
        std::this_thread::sleep_for(kParkedPollInterval);
    }
}

core::Json wait_for_local_main_completion(std::string_view coordinator_address, const LocalScope& scope,
                                          std::string_view process, std::string_view task) {
    const auto start = Clock::now();
    // Built once and resent unchanged on every poll.
    core::Json join = local_request("join_task", scope);
    join["process"] = std::string(process);
    join["task"] = std::string(task);
    std::optional<coordinator::JsonLineSession> session = coordinator::JsonLineSession::connect(coordinator_address);
    while (true) {
        core::Json reply = session->request_allow_error(join);
        // A missing or non-string /join/state leaves state null, which matches neither list, so
        // polling goes on.
        const core::Json* state_value = core::find_pointer(reply, "/join/state");
        const std::string* state =
            state_value && state_value->is_string() ? &state_value->get_ref<const std::string&>() : nullptr;
        if (one_of(state, {"completed", "Completed"})) return reply;
        if (one_of(state, {"failed", "Failed", "cancelled", "Cancelled"})) {
            // The events request goes out on the same session as the failing join, before that
            // session is reset.
            core::Json events = local_request("list_task_events", scope);
            events["process"] = std::string(process);
            fail_entrypoint(reply, session->request_allow_error(std::move(events)), task);
        }
        // Read anew at every poll.
        const core::TaskJoinTimeout limit =
            core::task_join_timeout_from(host::unicode_environment_variable(host::kTaskJoinTimeoutVariable));
        if (core::task_join_time_exceeded(Clock::now() - start, limit)) {
            throw core::TaskJoinError::timeout(core::TaskInstanceId::parse(task), limit.count());
        }
        // The connection is dropped before the sleep and reopened after it, so none is held idle
        // between polls.
        session.reset();
        std::this_thread::sleep_for(kCompletionPollInterval);
        session = coordinator::JsonLineSession::connect(coordinator_address);
    }
}

core::Json local_run_report(const RunPlan& plan, const state::CommandContext& project_state) {
    // Runs first, so a missing Podman fails without starting any child.
    check_container_support(plan.project);

    // Only LocalOnly starts a coordinator. A LocalOverride plan adopts its override text as the
    // address.
    const bool started_here = plan.coordinator.kind == CoordinatorSelection::Kind::LocalOnly;
    // Declared before the node, so that the node is always stopped first.
    LocalCoordinator coordinator = started_here ? LocalCoordinator::start_ephemeral()
                                                : LocalCoordinator::adopt(plan.coordinator.override_endpoint);
    const std::string& address = coordinator.listen_address();

    RunPlan local_plan = plan;
    // The rest of the run targets this coordinator with no hosted endpoint. The source passed
    // below is StartedLocally or Named, which decides whether BRINDLEMOOR_TOKEN may go along.
    local_plan.coordinator = CoordinatorSelection::local_override(std::string(control::kTcpPrefix) + address);
    local_plan.hosted_coordinator_endpoint.reset();
    // A coordinator that outlives the command keeps the process unless a signal before the
    // main's end rolls it back; one started here ends with the client.
    std::optional<RollbackOnSignal> window;
    // Only an adopted coordinator gets a rollback window.
    if (!started_here) window.emplace();
    core::Json run = coordinator_run_report(std::move(local_plan), project_state,
                                            started_here ? RunEndpointSource::StartedLocally : RunEndpointSource::Named,
                                            window ? &*window : nullptr);

    // Anything but the string "main_launched" is a refused launch. The kept address is passed only
    // when the coordinator was adopted.
    const core::Json* launch_type = core::find_pointer(run, "/task_launch/type");
    if (!launch_type || !launch_type->is_string() || launch_type->get_ref<const std::string&>() != "main_launched") {
        fail_launch(run, started_here ? std::nullopt : std::optional<std::string_view>(address), plan.project);
    }
    const std::string* process = core::text_member(run, "process");
    if (!process) throw core::Error("coordinator run report omitted virtual process id");
    // The task id is read first from /task_launch/task_instance, then from a top-level
    // task_instance.
    const core::Json* task_member = core::find_pointer(run, "/task_launch/task_instance");
    if (!task_member) task_member = core::member(run, "task_instance");
    if (!task_member || !task_member->is_string())
        throw core::Error("coordinator run report omitted entrypoint task id");
    const std::string task = task_member->get<std::string>();
    // The start went out under the run's resolved scope; the coordinator keeps the process
    // there, so the rest of the run looks for it and serves it there too.
    const std::string* tenant = core::text_member(run, "tenant");
    const std::string* project = core::text_member(run, "project");
    const std::string* user = core::text_member(run, "user");
    if (!tenant || !project || !user) throw core::Error("coordinator run report omitted its tenant, project or user");
    const LocalScope scope{*tenant, *project, *user};

    // The grant is made only after the main is parked, and the node starts right after it, so
    // enrollment happens while the main waits for placement.
    core::Json parked = wait_for_local_main_parked(address, scope, *process);
    const std::string grant = create_local_node_enrollment_grant(address, scope);
    auto [node, node_process_id] = LocalNodeWorker::start(address, scope, plan.project, grant);
    core::Json join = wait_for_local_main_completion(address, scope, *process, task);
    // Closing after completion means a later signal no longer rolls the process back; this happens
    // before the node stops.
    if (window) window->close();
    node.stop();

    core::Json node_report{{"node_status", "completed"},     {"execution_substrate", "wasm"},
                           {"task_spawn_host_import", true}, {"pre_node_process_status", std::move(parked)},
                           {"run", std::move(run)},          {"join", std::move(join)}};
    // Stops only after the report is built. For an adopted coordinator this does nothing, since
    // its child is -1.
    coordinator.stop();

    RunBoundaryEvidence boundary;
    boundary.cli_process_started_node_process = true;
    // Only the ephemeral coordinator carries a process id; adopt gives none.
    boundary.cli_process_started_coordinator_process = coordinator.process_id().has_value();
    boundary.coordinator_address = address;
    boundary.coordinator_process_id = coordinator.process_id();
    boundary.spawned_node_process_id = node_process_id;
    boundary.node_session_requests = 0;
    return run_execution_report_json(RunExecutionReport{plan, std::move(boundary), std::move(node_report)});
}

}  // namespace brindlemoor::cli::commands::run
