#include "cli/frontend/readable_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "cli/coordinator/task_events.hpp"
#include "core/capability.hpp"
#include "core/redaction.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::frontend {

namespace {

void push_joined(std::vector<std::string>& lines, std::string_view prefix, std::string_view separator,
                 const std::vector<std::string>& parts) {
    if (parts.empty()) return;
    lines.push_back(std::string(prefix) + core::join(parts, separator));
}

void push_flag(std::vector<std::string>& lines, const core::Json& object, std::string_view key,
               std::string_view prefix) {
    if (auto value = core::flag_member(object, key)) lines.push_back(std::string(prefix) + (*value ? "true" : "false"));
}

void push_text(std::vector<std::string>& lines, const core::Json& object, std::string_view key,
               std::string_view prefix) {
    if (const auto* value = core::text_member(object, key)) lines.push_back(std::string(prefix) + *value);
}

// The local run report: {boundary, node_report, plan}, its plan naming the entry and session.
// Its run facts sit one level down, so the top-level title and field rules never see them.
bool is_local_run_report(const core::Json& report) {
    const core::Json* plan = core::member(report, "plan");
    const core::Json* boundary = core::member(report, "boundary");
    const core::Json* node_report = core::member(report, "node_report");
    return plan && plan->is_object() && core::has_member(*plan, "entry") && core::has_member(*plan, "session") &&
           boundary && boundary->is_object() && node_report && node_report->is_object();
}

std::string title_of(const core::Json& report) {
    if (const auto* command = core::text_member(report, "command")) return "Brindlemoor " + *command;
    if (core::has_member(report, "human_flow")) return "Brindlemoor login";
    if (core::has_member(report, "metadata") && core::has_member(report, "source_provider_manifest"))
        return "Brindlemoor bundle inspect";
    if (core::has_member(report, "entry") && core::has_member(report, "session")) return "Brindlemoor run";
    if (core::has_member(report, "capabilities") && core::has_member(report, "node")) return "Brindlemoor node attach";
    if (core::has_member(report, "public_key_fingerprint")) return "Brindlemoor agent enroll";
    if (is_local_run_report(report)) return "Brindlemoor run";
    return "Brindlemoor report";
}

void push_task_lines(std::vector<std::string>& lines, const core::Json& tasks) {
    push_task_placement_reasons(lines, tasks);
    push_task_locality_failures(lines, tasks);
}

void push_dependency_line(std::vector<std::string>& lines, const core::Json& dependencies) {
    std::vector<std::string> entries;
    for (auto it = dependencies.begin(); it != dependencies.end(); ++it) {
        const bool ok = it.value().is_boolean() && it.value().get<bool>();
        entries.push_back(it.key() + "=" + (ok ? "ok" : "missing"));
    }
    std::stable_sort(entries.begin(), entries.end());
    push_joined(lines, "dependencies: ", ", ", entries);
}

void push_detection_lines(std::vector<std::string>& lines, const core::Json& detection) {
    push_nested_string_field(lines, detection, "os", "node os");
    push_nested_string_field(lines, detection, "arch", "node arch");
    push_nested_string_field(lines, detection, "command_backend", "command backend");
    if (const auto* backend = core::text_member(detection, "container_backend")) {
        const bool available = core::flag_member(detection, "container_backend_available").value_or(false);
        lines.push_back("container backend: " + *backend + " (" + (available ? "available" : "reported") + ")");
    } else if (core::flag_member(detection, "container_backend_reported").value_or(false)) {
        lines.push_back("container backend: reported");
    }
    std::vector<std::string> providers;
    if (const core::Json* backends = core::list_member(detection, "source_provider_backends")) {
        for (const auto& element : *backends) {
            const auto* provider = core::text_member(element, "provider");
            if (!provider) continue;
            const bool available = core::flag_member(element, "available").value_or(false);
            providers.push_back(*provider + "=" + (available ? "available" : "detected"));
        }
    }
    push_joined(lines, "source providers: ", ", ", providers);
    push_joined(lines, "capability overrides: ", ", ",
                core::text_elements(core::list_member(detection, "manual_capability_overrides")));
}

void push_grant_line(std::vector<std::string>& lines, const core::Json& element) {
    const auto* grant = core::text_member(element, "grant");
    const auto* description = core::text_member(element, "description");
    const bool limited = core::flag_member(element, "coordinator_policy_limited").value_or(false);
    lines.push_back("grant " + (grant ? *grant : std::string("capability")) + ": " +
                    (description ? *description : std::string("capability grant")) + " (" +
                    (limited ? "policy-limited" : "unbounded") + ")");
}

}  // namespace

const std::vector<std::string>& machine_error_text_places() {
    static const std::vector<std::string> places{
        "/machine_error",
        "/run_start/machine_error",
        "/download_session/machine_error",
        "/export_plan/machine_error",
        "/local_export/machine_error",
        "/local_export/download_session/machine_error",
        "/local_export/stream/machine_error",
    };
    return places;
}


std::string compact_json(const core::Json& value) {
    try {
        return core::to_compact_json(value);
    } catch (...) {
        return "<unprintable>";
    }
}

void push_string_field(std::vector<std::string>& lines, const core::Json& report, std::string_view key,
                       std::string_view label) {
    const core::Json* value = core::member(report, key);
    if (!value) return;
    if (value->is_string()) {
        lines.push_back(std::string(label) + ": " + value->get<std::string>());
    } else if (const auto* display = core::text_member(*value, "display")) {
        lines.push_back(std::string(label) + ": " + *display);
    }
}

void push_nested_string_field(std::vector<std::string>& lines, const core::Json& object, std::string_view key,
                              std::string_view label) {
    if (const auto* value = core::text_member(object, key)) lines.push_back(std::string(label) + ": " + *value);
}

void push_cli_diagnostics(std::vector<std::string>& lines, const core::Json& diagnostics) {
    if (!diagnostics.is_array() || diagnostics.empty()) return;
    lines.push_back("diagnostics: " + std::to_string(diagnostics.size()));
    size_t shown = 0;
    for (const auto& element : diagnostics) {
        if (shown++ == 3) break;
        const auto* severity = core::text_member(element, "severity");
        const auto* message = core::text_member(element, "message");
        lines.push_back("diagnostic " + (severity ? *severity : std::string("info")) + ": " +
                        (message ? *message : std::string("diagnostic")));
    }
}

void push_machine_error_line(std::vector<std::string>& lines, const core::Json* summary) {
    if (!summary || summary->is_null()) return;
    const auto* category = core::text_member(*summary, "category");
    std::string code = "1";
    if (const core::Json* value = core::member(*summary, "stable_exit_code")) {
        if (value->is_number_unsigned()) {
            const auto u = value->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) code = std::to_string(u);
        } else if (value->is_number_integer()) {
            code = std::to_string(value->get<std::int64_t>());
        }
    }
    lines.push_back("error category: " + (category ? *category : std::string("unknown")) + " (exit " + code + ")");
    push_text(lines, *summary, "community_tier_label", "quota tier: ");
    const auto actions = core::text_elements(core::list_member(*summary, "next_actions"));
    if (!actions.empty()) lines.push_back(error_next_line(actions));
}

std::string error_next_line(const std::vector<std::string>& actions) {
    return "error next: " + core::join(actions, "; ");
}

void push_task_placement_reasons(std::vector<std::string>& lines, const core::Json& tasks) {
    if (!tasks.is_array()) return;
    for (const auto& element : tasks) {
        const core::Json* placement = core::member(element, "node_placement");
        if (!placement) continue;
        const auto reasons = core::text_elements(core::list_member(*placement, "reasons"));
        if (reasons.empty()) continue;
        const auto* task = core::text_member(element, "task");
        const auto* node = core::text_member(*placement, "node");
        lines.push_back("placement " + (task ? *task : std::string("unknown")) + ": " +
                        (node ? *node : std::string("unknown")) + " (" + core::join(reasons, ", ") + ")");
    }
}

void push_task_locality_failures(std::vector<std::string>& lines, const core::Json& tasks) {
    if (!tasks.is_array()) return;
    for (const auto& element : tasks) {
        const core::Json* failure = core::member(element, "locality_failure");
        if (!failure || failure->is_null()) continue;
        const auto* task_text = core::text_member(element, "task");
        const std::string task = task_text ? *task_text : "unknown";
        const auto* data = core::text_member(*failure, "affected_data");
        const auto* reason = core::text_member(*failure, "reason");
        lines.push_back("locality " + task + ": " + (data ? *data : std::string("direct_transfer")) + " (" +
                        (reason ? *reason : std::string("direct transfer or locality failed")) + ")");
        push_joined(lines, "locality next " + task + ": ", "; ",
                    core::text_elements(core::list_member(*failure, "safe_next_actions")));
    }
}

void push_source_provider_statuses(std::vector<std::string>& lines, const core::Json& statuses) {
    if (!statuses.is_array()) return;
    std::vector<std::string> entries;
    for (const auto& element : statuses) {
        const auto* provider = core::text_member(element, "provider");
        const auto* status = core::text_member(element, "status");
        if (!provider || !status) continue;
        const bool active = core::flag_member(element, "active").value_or(false);
        entries.push_back(*provider + "=" + *status + (active ? "(active)" : ""));
    }
    push_joined(lines, "source providers: ", ", ", entries);
}

namespace {

// Top-level members shown as "<label>: <text>" (a text, or an object's `display` text), in order.
struct FieldRule {
    std::string_view key;
    std::string_view label;
};
constexpr FieldRule kTopLevelFields[] = {
    {"status", "status"},
    {"coordinator", "coordinator"},
    {"active_coordinator", "coordinator"},
    {"tenant", "tenant"},
    {"project", "project"},
    {"process", "process"},
    {"active_process", "active process"},
    {"node", "node"},
    {"artifact", "artifact"},
    {"entry", "entry"},
    {"quota_tier", "quota tier"},
    {"config_file", "config"},
    {"adapter", "adapter"},
};

// The members of a coordinator account status, in order: booleans as "<prefix>true|false",
// texts as "<label>: <text>".
struct AccountRule {
    bool flag;
    std::string_view key;
    std::string_view shown;  // prefix of a flag, label of a text
};
constexpr AccountRule kAccountRules[] = {
    {true, "checked", "account status checked: "},
    {false, "account_status", "account status"},
    {true, "suspended", "account suspended: "},
    {true, "disabled", "account disabled: "},
    {true, "deleted", "account deleted: "},
    {true, "manual_review", "account manual review: "},
    {false, "sanitized_reason", "account reason"},
    {true, "sensitive_moderation_details_exposed", "sensitive moderation details exposed: "},
};

using Lines = std::vector<std::string>;

// `preferred` when the report has it, else `fallback`.
const core::Json* member_or(const core::Json& report, std::string_view preferred, std::string_view fallback) {
    return core::has_member(report, preferred) ? core::member(report, preferred) : core::member(report, fallback);
}

void push_top_level_fields(Lines& lines, const core::Json& report) {
    for (const auto& rule : kTopLevelFields) push_string_field(lines, report, rule.key, rule.label);
}

void push_scope_lines(Lines& lines, const core::Json& report) {
    const core::Json* scope = member_or(report, "project_config", "project");
    if (scope && scope->is_object()) {
        push_nested_string_field(lines, *scope, "tenant", "tenant");
        push_nested_string_field(lines, *scope, "project", "project");
        push_nested_string_field(lines, *scope, "coordinator", "coordinator");
    }
    if (const core::Json* link = core::member(report, "current_directory_link")) {
        if (core::flag_member(*link, "links_current_directory").value_or(false))
            lines.push_back("current directory linked: true");
        push_nested_string_field(lines, *link, "config_file", "current directory config");
    }
}

void push_bundle_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* metadata = core::member(report, "metadata")) {
        push_nested_string_field(lines, *metadata, "identity", "bundle");
        std::vector<std::string> names;
        if (const core::Json* environments = core::list_member(*metadata, "environments"))
            for (const auto& element : *environments)
                if (const auto* name = core::text_member(element, "name")) names.push_back(*name);
        push_joined(lines, "environments: ", ", ", names);
    }
    if (const core::Json* bundle = core::member(report, "bundle"))
        if (const core::Json* metadata = core::member(*bundle, "metadata"))
            push_nested_string_field(lines, *metadata, "identity", "bundle");
    if (const core::Json* environments = core::list_member(report, "discovered_environments"))
        push_joined(lines, "environments: ", ", ", core::text_elements(environments));
}

void push_work_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* nodes = core::member(report, "attached_nodes")) {
        if (auto count = core::count_member(*nodes, "count")) {
            const auto online = core::count_member(*nodes, "online").value_or(0);
            lines.push_back("attached nodes: " + std::to_string(*count) + " (" + std::to_string(online) + " online)");
        }
    }
    if (const core::Json* usage = core::find_pointer(report, "/quota_posture/current_usage"))
        lines.push_back("quota usage: " + compact_json(*usage));
    if (auto count = core::count_member(report, "current_task_count"))
        lines.push_back("tasks: " + std::to_string(*count));
    if (const core::Json* tasks = core::list_member(report, "current_tasks")) push_task_lines(lines, *tasks);
    if (const core::Json* tasks = core::list_member(report, "tasks")) {
        lines.push_back("tasks: " + std::to_string(tasks->size()));
        push_task_lines(lines, *tasks);
    }
    if (const core::Json* entries = core::list_member(report, "log_entries"))
        lines.push_back("log entries: " + std::to_string(entries->size()));
    if (const core::Json* artifacts = core::list_member(report, "artifacts"))
        lines.push_back("artifacts: " + std::to_string(artifacts->size()));
}

void push_provider_and_diagnostic_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* statuses = core::list_member(report, "source_provider_statuses"))
        push_source_provider_statuses(lines, *statuses);
    if (const core::Json* statuses = core::find_pointer(report, "/bundle/source_provider_statuses");
        statuses && statuses->is_array())
        push_source_provider_statuses(lines, *statuses);
    const core::Json* diagnostics = member_or(report, "pre_schedule_diagnostics", "diagnostics");
    if (diagnostics && diagnostics->is_array()) push_cli_diagnostics(lines, *diagnostics);
    if (const core::Json* nested = core::find_pointer(report, "/bundle/pre_schedule_diagnostics");
        nested && nested->is_array())
        push_cli_diagnostics(lines, *nested);
}

void push_usage_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* usage = core::member(report, "current_usage"))
        lines.push_back("quota usage: " + compact_json(*usage));
    if (const core::Json* blocked = core::member(report, "next_blocked_action"); blocked && !blocked->is_null())
        lines.push_back("next blocked action: " + compact_json(*blocked));
}

// One block of lines per summary found, equal blocks included.
void push_machine_error_lines(Lines& lines, const core::Json& report) {
    for (const auto& place : machine_error_text_places())
        push_machine_error_line(lines, core::find_pointer(report, place));
}

void push_sign_in_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* flow = core::member(report, "human_flow")) {
        if (const core::Json* browser = core::member(*flow, "Browser")) {
            lines.push_back("flow: browser");
            push_nested_string_field(lines, *browser, "authorization_url", "open");
        }
    }
    if (const core::Json* session = core::member(report, "session"))
        lines.push_back("session: " + compact_json(*session));
    if (const core::Json* account = core::member(report, "coordinator_account_status")) {
        for (const auto& rule : kAccountRules) {
            if (rule.flag)
                push_flag(lines, *account, rule.key, rule.shown);
            else
                push_nested_string_field(lines, *account, rule.key, rule.shown);
        }
    }
}

void push_coordinator_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* coordinator = core::member(report, "coordinator"); coordinator && coordinator->is_object())
        lines.push_back("coordinator: " + compact_json(*coordinator));
    if (const core::Json* reachability = core::member(report, "coordinator_reachability")) {
        push_text(lines, *reachability, "status", "coordinator reachability: ");
        push_text(lines, *reachability, "error", "coordinator error: ");
        if (const core::Json* ping = core::find_pointer(*reachability, "/response/type"); ping && ping->is_string())
            lines.push_back("coordinator ping: " + ping->get<std::string>());
    }
    if (const core::Json* response = member_or(report, "response", "coordinator_response"))
        if (const auto* type = core::text_member(*response, "type")) lines.push_back("coordinator response: " + *type);
    for (const char* place : {"/events/response/events", "/coordinator_response/response/events"})
        if (const core::Json* events = core::find_pointer(report, place); events && events->is_array())
            lines.push_back("events: " + std::to_string(events->size()));
}

void push_next_step_lines(Lines& lines, const core::Json& report) {
    if (auto confirmation = core::flag_member(report, "requires_confirmation"))
        lines.push_back(std::string("confirmation: ") + (*confirmation ? "required" : "confirmed"));
    push_flag(lines, report, "external_website_required", "external website required: ");
    push_joined(lines, "next: ", "; ", core::text_elements(core::list_member(report, "next_actions")));
}

void push_auth_lines(Lines& lines, const core::Json& report) {
    const core::Json* auth = member_or(report, "auth", "session");
    if (!auth) return;
    push_text(lines, *auth, "kind", "auth: ");
    push_flag(lines, *auth, "authenticated", "authenticated: ");
    if (const auto* expires = core::text_member(*auth, "expires_at"))
        lines.push_back("token expiry: " + *expires);
    else if (const auto* posture = core::text_member(*auth, "token_expiry_posture"))
        lines.push_back("token expiry: " + *posture);
    else if (core::has_member(*auth, "authenticated"))
        lines.push_back("token expiry: unavailable");
}

// The os, arch and capabilities of a machine's capability snapshot.
void push_capability_lines(Lines& lines, const core::Json& snapshot) {
    push_nested_string_field(lines, snapshot, "os", "node os");
    push_nested_string_field(lines, snapshot, "arch", "node arch");
    push_joined(lines, "node capabilities: ", ", ", core::text_elements(core::list_member(snapshot, "capabilities")));
}

void push_node_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* dependencies = core::member(report, "dependencies");
        dependencies && dependencies->is_object())
        push_dependency_line(lines, *dependencies);
    if (const core::Json* readiness = core::member(report, "node_readiness")) push_capability_lines(lines, *readiness);
    if (const core::Json* summary = core::member(report, "node_readiness_summary")) {
        push_nested_string_field(lines, *summary, "status", "node readiness");
        push_joined(lines, "node missing dependencies: ", ", ",
                    core::text_elements(core::list_member(*summary, "missing_local_dependencies")));
        push_joined(lines, "node next: ", "; ", core::text_elements(core::list_member(*summary, "next_actions")));
    }
    const core::Json* detection = core::find_pointer(report, "/plan/detection");
    if (!detection) detection = core::member(report, "detection");
    if (detection) push_detection_lines(lines, *detection);
    if (const core::Json* grants = core::list_member(report, "grant_disclosures"))
        for (const auto& element : *grants) push_grant_line(lines, element);
}

// The lines joined by line feeds, a line equal to the one before it left out. Each line is
// made safe on its own: a line break inside it is shown escaped, so that no text a coordinator
// sent can end a line early and forge the next one.
std::string joined_without_repeats(const Lines& lines) {
    std::string out;
    const std::string* previous = nullptr;
    for (const auto& line : lines) {
        if (previous && *previous == line) continue;
        if (previous) out += '\n';
        out += core::terminal_safe_line(line);
        previous = &line;
    }
    return out;
}

}  // namespace

namespace {

// How the main of a local run ended. Any end but completion comes with its reason, found as a
// task's failure reason is: its standard error (redacted), else its exit status.
void push_local_main_outcome(Lines& lines, const core::Json& join) {
    const auto* state = core::text_member(join, "state");
    if (!state) return;
    const auto status = core::signed_member(join, "status_code");
    if (*state == "completed" || *state == "Completed") {
        lines.push_back("main: completed" +
                        (status && *status != 0 ? " (status " + std::to_string(*status) + ")" : std::string()));
        return;
    }
    std::string reason;
    if (const auto* tail = core::text_member(join, "stderr_tail"))
        reason = std::string(core::trim_unicode_space(core::redact_secret_like_text(*tail).text));
    if (reason.empty() && status) reason = "task exited with status " + std::to_string(*status);
    if (reason.empty()) reason = *state == "cancelled" || *state == "Cancelled" ? "task cancelled" : "task failed";
    lines.push_back("main: " + *state + ": " + reason);
}

// The local run report: how the main ended, what ran, where, and what this run started itself.
void push_local_run_lines(Lines& lines, const core::Json& report) {
    if (!is_local_run_report(report)) return;
    const core::Json& plan = *core::member(report, "plan");
    const core::Json& boundary = *core::member(report, "boundary");
    const core::Json& node_report = *core::member(report, "node_report");
    const core::Json* run = core::member(node_report, "run");
    if (const core::Json* join = core::find_pointer(node_report, "/join/join")) push_local_main_outcome(lines, *join);
    push_nested_string_field(lines, plan, "entry", "entry");
    if (run) push_nested_string_field(lines, *run, "process", "process");
    const bool started_coordinator =
        core::flag_member(boundary, "cli_process_started_coordinator_process").value_or(false);
    if (const auto* address = core::text_member(boundary, "coordinator_address"))
        lines.push_back("coordinator: " + *address +
                        (started_coordinator ? " (started by this run)" : " (already running, left running)"));
    if (run) push_nested_string_field(lines, *run, "bundle_digest", "bundle digest");
    if (core::flag_member(boundary, "cli_process_started_node_process").value_or(false))
        if (auto pid = core::count_member(boundary, "spawned_node_process_id"))
            lines.push_back("node pid: " + std::to_string(*pid));
    if (started_coordinator)
        if (auto pid = core::count_member(boundary, "coordinator_process_id"))
            lines.push_back("coordinator pid: " + std::to_string(*pid));
}

// A refused or failed start names its category above; this is the coordinator's own word.
void push_run_start_message(Lines& lines, const core::Json& report) {
    const core::Json* start = core::member(report, "run_start");
    if (!start) return;
    const core::Json* summary = core::member(*start, "machine_error");
    if (!summary || !summary->is_object()) return;
    const std::string* message = core::text_member(*start, "message");
    if (!message) message = core::text_member(*summary, "message");
    if (message) lines.push_back("error: " + *message);
}

// The places whose summary the client shows among its own lines, after the fixed ones.
constexpr std::string_view kAddedMachineErrorPlaces[] = {"/local_download/machine_error",
                                                         "/abort_request/machine_error"};

Lines machine_error_block(const core::Json& report, std::string_view place) {
    Lines block;
    push_machine_error_line(block, core::find_pointer(report, place));
    return block;
}

// The block of a summary at one of the client's places, left out when it equals a block shown
// before it, at a fixed place or an earlier one of these: a refused link carries the same
// refusal under `download_session` and under the local write.
void push_added_machine_error_lines(Lines& lines, const core::Json& report, std::string_view place) {
    const Lines block = machine_error_block(report, place);
    if (block.empty()) return;
    for (const auto& fixed : machine_error_text_places())
        if (machine_error_block(report, fixed) == block) return;
    for (const auto added : kAddedMachineErrorPlaces) {
        if (added == place) break;
        if (machine_error_block(report, added) == block) return;
    }
    lines.insert(lines.end(), block.begin(), block.end());
}

// Where `artifact download --to` or `artifact export` left its verified file, or why there is
// none: the local write's own failure, else (offline) the summary that settled the status.
void push_local_write_line(Lines& lines, const core::Json& report) {
    push_added_machine_error_lines(lines, report, kAddedMachineErrorPlaces[0]);
    if (!core::text_member(report, "to")) return;
    const core::Json* result = core::member(report, "local_download");
    if (!result) result = core::member(report, "local_export");
    if (result && result->is_object()) {
        const auto* status = core::text_member(*result, "status");
        const auto* path = core::text_member(*result, "local_path");
        const auto bytes = core::count_member(*result, "bytes_written");
        const auto* digest = core::text_member(*result, "verified_digest");
        if (status && *status == "local_bytes_written" && path && bytes && digest) {
            lines.push_back("written: " + *path + " (" + std::to_string(*bytes) + " bytes, " + *digest + ")");
            return;
        }
        const core::Json* summary = core::member(*result, "machine_error");
        const auto* message = summary ? core::text_member(*summary, "message") : nullptr;
        if (!message) message = status;
        lines.push_back("not written: " + (message ? *message : std::string("no verified file")));
        return;
    }
    for (const char* place : {"/download_session/machine_error/message", "/export_plan/machine_error/message"})
        if (const core::Json* message = core::find_pointer(report, place); message && message->is_string()) {
            lines.push_back("not written: " + message->get<std::string>());
            return;
        }
}

}  // namespace

// ---- What the command did ----
//
// Lines after the fixed ones above, so that a reader without --json sees the data and the
// outcome, not only a count or a reply type. Conventions: a list is a "<noun>:" heading and
// one line per item indented by two spaces (content under an item by four), or the single
// line "<noun>: (none)"; a value to act on is "<label>: <value>"; an outcome says what
// happened or did not ("revoked", "not revoked: <reason>").
namespace {

// "scoped_resource_usage" as "scoped resource usage".
std::string words_of(std::string_view key) {
    std::string words(key);
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

// A text as it is, a flag, a number; nothing for null, an object or a list.
std::optional<std::string> scalar_text(const core::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return core::format_json_double(value.get<double>());
    return std::nullopt;
}

// "<label> <key words>", a key that begins with the label's last word not saying it twice
// ("target" and "target_tenant" give "target tenant").
std::string longer_label(const std::string& label, std::string_view key) {
    const std::size_t space = label.rfind(' ');
    const std::string last = label.substr(space == std::string::npos ? 0 : space + 1) + "_";
    if (key.starts_with(last) && key.size() > last.size()) key.remove_prefix(last.size());
    return label + " " + words_of(key);
}

// One "<label> <key words>: <value>" line per scalar member, nested objects flattened into
// longer labels, lists as their text elements; null members are left out.
void push_flattened(Lines& lines, const std::string& label, const core::Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            push_flattened(lines, longer_label(label, it.key()), it.value());
    } else if (value.is_array()) {
        push_joined(lines, label + ": ", ", ", core::text_elements(&value));
    } else if (auto text = scalar_text(value)) {
        lines.push_back(label + ": " + *text);
    }
}

// "<head>: <detail>, <detail>", either part left out when empty.
std::string item_text(const std::string& head, const std::vector<std::string>& details) {
    if (details.empty()) return head;
    return head.empty() ? core::join(details, ", ") : head + ": " + core::join(details, ", ");
}

void push_item(Lines& lines, const std::string& head, const std::vector<std::string>& details) {
    const std::string text = item_text(head, details);
    if (!text.empty()) lines.push_back("  " + text);
}

// Every line of a text (a last line feed ends the last line) indented.
void push_indented_text(Lines& lines, std::string_view text, std::string_view indent) {
    if (text.empty()) return;
    if (text.back() == '\n') text.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(std::string(indent) + std::string(text.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// The "<noun>:" block of a list, `item` adding the lines of one element (or none, for an
// element it cannot read); "<noun>: (none)" for an empty list, nothing when no element could
// be read.
template <typename Item>
void push_list_block(Lines& lines, std::string_view noun, const core::Json& list, Item item) {
    if (list.empty()) {
        lines.push_back(std::string(noun) + ": (none)");
        return;
    }
    Lines items;
    for (const auto& element : list) item(items, element);
    if (items.empty()) return;
    lines.push_back(std::string(noun) + ":");
    lines.insert(lines.end(), items.begin(), items.end());
}

// The first text of the members, in order, else the fallback.
std::string first_text(std::initializer_list<const std::string*> texts, std::string_view fallback) {
    for (const auto* text : texts)
        if (text) return *text;
    return std::string(fallback);
}

const std::string* text_at(const core::Json& report, std::string_view pointer) {
    const core::Json* value = core::find_pointer(report, pointer);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool command_is(const core::Json& report, std::string_view command) {
    const auto* text = core::text_member(report, "command");
    return text && *text == command;
}

// Seconds since the epoch as a UTC time, or as the number when beyond the year 9999.
std::string utc_text(std::uint64_t seconds) {
    constexpr std::uint64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
    if (seconds > kLast) return "epoch second " + std::to_string(seconds);
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(static_cast<std::int64_t>(seconds))};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// ---- outcomes ----

// A read without a coordinator asked nothing, and its empty lists are no answer: how each
// command finds one.
void push_nothing_asked(Lines& lines, const core::Json& report) {
    const auto* command = core::text_member(report, "command");
    if (!command) return;
    const core::Json* events = core::member(report, "events");
    const bool no_events = events && events->is_null();
    const auto* source = core::text_member(report, "source");
    const auto* mode = core::text_member(report, "mode");
    constexpr std::string_view kSignIn =
        "give --coordinator, or sign in: brindlemoor login or brindlemoor auth connect-self-hosted";
    if ((*command == "logs" || *command == "artifact list") && no_events) {
        lines.push_back("no coordinator: nothing was asked (" + std::string(kSignIn) + ")");
    } else if (*command == "task list" && no_events) {
        lines.push_back("no coordinator: nothing was asked (give --coordinator)");
    } else if (*command == "project list" && source && *source == "local_project_config") {
        lines.push_back("no coordinator: nothing was asked, the list is this directory's project link (" +
                        std::string(kSignIn) + ")");
    } else if (*command == "admin status" && mode && *mode == "self_hosted_local" &&
               !core::has_member(report, "coordinator")) {
        lines.push_back("no coordinator: nothing was asked (give --coordinator)");
    }
}

// A refusal report with its own message (a sign-in refused under --non-interactive).
void push_refusal_message(Lines& lines, const core::Json& report) {
    const core::Json* summary = core::member(report, "machine_error");
    if (!summary || !summary->is_object()) return;
    push_text(lines, report, "message", "error: ");
}

// A refused request reads as a refused run start does: the coordinator's word.
void push_refusal_error(Lines& lines, const core::Json& summary) {
    const core::Json* error = core::member(summary, "machine_error");
    const auto* message = core::text_member(summary, "error");
    if (!message && error) message = core::text_member(*error, "message");
    if (message) lines.push_back("error: " + *message);
}

// `reply` is the coordinator's own: whether a whole-process restart is needed is its word.
void push_restart_outcome(Lines& lines, const core::Json& summary, const core::Json* reply) {
    const auto accepted = core::flag_member(summary, "accepted");
    if (!accepted) return;
    if (*accepted) {
        std::vector<std::string> details;
        if (const auto* task = core::text_member(summary, "task")) details.push_back("task " + *task);
        if (auto epoch = core::count_member(summary, "coordinator_epoch"))
            details.push_back("epoch " + std::to_string(*epoch));
        lines.push_back(item_text("restarted", details));
        return;
    }
    const auto* status = core::text_member(summary, "status");
    if (!status || *status != "task_restart") {
        push_refusal_error(lines, summary);
        return;
    }
    lines.push_back("not restarted: " + first_text({core::text_member(summary, "error"),
                                                     core::text_member(summary, "message")},
                                                    "coordinator did not restart the task"));
    if (reply && core::flag_member(*reply, "requires_whole_process_restart").value_or(false))
        lines.push_back("whole-process restart required: true");
}

void push_cancel_outcome(Lines& lines, const core::Json& summary) {
    const auto accepted = core::flag_member(summary, "accepted");
    if (!accepted) return;
    if (!*accepted) {
        push_refusal_error(lines, summary);
        return;
    }
    lines.push_back("cancel requested");
    if (const core::Json* tasks = core::list_member(summary, "cancelled_tasks"))
        push_list_block(lines, "cancelled tasks", *tasks, [](Lines& items, const core::Json& task) {
            if (task.is_string()) push_item(items, task.get<std::string>(), {});
        });
}

void push_request_outcomes(Lines& lines, const core::Json& report) {
    if (const core::Json* restart = core::member(report, "restart_request"); restart && restart->is_object())
        push_restart_outcome(lines, *restart, core::member(report, "response"));
    if (const core::Json* cancel = core::member(report, "cancel_request"); cancel && cancel->is_object())
        push_cancel_outcome(lines, *cancel);
    if (const core::Json* abort = core::member(report, "abort_request"); abort && abort->is_object()) {
        push_added_machine_error_lines(lines, report, kAddedMachineErrorPlaces[1]);
        if (!core::flag_member(*abort, "accepted").value_or(true)) push_refusal_error(lines, *abort);
    }
}

// "<done>" or "not <done>: <reason>", by a flag of the report.
void push_done_or_not(Lines& lines, std::optional<bool> done, std::string_view word, std::string detail,
                      std::string reason) {
    if (!done) return;
    if (*done)
        lines.push_back(std::string(word) + (detail.empty() ? "" : ": " + detail));
    else
        lines.push_back("not " + std::string(word) + ": " + reason);
}

// `key revoke`, `node revoke` (and admin revoke-node), `admin suspend-tenant`.
void push_revocation_outcomes(Lines& lines, const core::Json& report) {
    push_done_or_not(lines, core::flag_member(report, "revoked"), "revoked", "",
                     first_text({text_at(report, "/response/record/reason"), text_at(report, "/response/message")},
                                "coordinator did not revoke the key"));
    if (auto revoked = core::flag_member(report, "credential_revoked")) {
        std::vector<std::string> removed;
        if (core::flag_member(report, "descriptor_removed").value_or(false)) removed.push_back("descriptor removed");
        if (auto queued = core::count_member(report, "queued_assignments_removed"))
            removed.push_back(std::to_string(*queued) + " queued assignments removed");
        push_done_or_not(lines, revoked, "revoked", core::join(removed, ", "),
                         first_text({text_at(report, "/response/message")},
                                    "coordinator did not revoke the node credential"));
    }
    if (command_is(report, "admin suspend-tenant"))
        push_done_or_not(lines, core::flag_member(report, "suspended"), "suspended", "",
                         first_text({text_at(report, "/response/message")}, "coordinator did not suspend the tenant"));
}

// Whether `logout` revoked the session at its coordinator and removed the session file.
void push_logout_outcome(Lines& lines, const core::Json& report) {
    const core::Json* revocation = core::member(report, "server_session_revocation");
    if (!revocation || !revocation->is_object()) return;
    const auto* coordinator = core::text_member(*revocation, "coordinator");
    if (core::flag_member(*revocation, "revoked").value_or(false)) {
        lines.push_back("session revoked" + (coordinator ? " at " + *coordinator : std::string()));
    } else if (core::flag_member(*revocation, "attempted").value_or(false)) {
        lines.push_back("session not revoked: " + first_text({text_at(*revocation, "/machine_error/message"),
                                                              core::text_member(*revocation, "error")},
                                                             "coordinator did not revoke the session"));
    } else {
        lines.push_back("session not revoked: " +
                        first_text({core::text_member(*revocation, "reason")}, "no session to revoke"));
    }
    const auto* file = core::text_member(report, "session_file");
    if (auto removed = core::flag_member(report, "removed_cli_session_file"); removed && file)
        lines.push_back((*removed ? "session file removed: " : "no session file to remove: ") + *file);
}

// What `debug attach` was told and which adapter it found.
void push_debug_attach_lines(Lines& lines, const core::Json& report) {
    const core::Json* authorization = core::member(report, "authorization");
    if (authorization && authorization->is_object()) {
        if (auto allowed = core::flag_member(*authorization, "allowed")) {
            const auto* reason = core::text_member(*authorization, "reason");
            lines.push_back(std::string("authorization: ") + (*allowed ? "allowed" : "denied") +
                            (reason ? " (" + *reason + ")" : std::string()));
        }
    } else if (const auto* authorized = core::text_member(report, "authorized")) {
        lines.push_back("authorization: " + *authorized);
    }
    push_text(lines, report, "dap", "adapter: ");
}

// ---- sessions ----

void push_connected_session_lines(Lines& lines, const core::Json& report) {
    if (!command_is(report, "auth connect-self-hosted")) return;
    push_text(lines, report, "user", "user: ");
    push_text(lines, report, "session_file", "session stored: ");
}

// Why the account check failed or was not made; the account lines say only "unknown".
void push_account_check_failure(Lines& lines, const core::Json& report) {
    const core::Json* account = core::member(report, "coordinator_account_status");
    if (!account || !account->is_object()) return;
    const core::Json* summary = core::member(*account, "machine_error");
    if (!summary || !summary->is_object()) return;
    const auto* message = core::text_member(*account, "error");
    if (!message) message = core::text_member(*summary, "message");
    if (!message) return;
    const bool checked = core::flag_member(*account, "checked").value_or(false);
    lines.push_back((checked ? "account check failed: " : "account not checked: ") + *message);
}

// Whether the stored session fits the project. The session `auth status` read adds no line:
// the fixed "session: " line shows every member of it.
void push_auth_status_lines(Lines& lines, const core::Json& report) {
    push_account_check_failure(lines, report);
    if (!command_is(report, "auth status")) return;
    if (core::flag_member(report, "session_matches_current_project").value_or(false)) {
        lines.push_back("stored session fits the project");
    } else if (const core::Json* fields = core::list_member(report, "session_scope_mismatch")) {
        const auto* reason = text_at(report, "/coordinator_account_status/reason");
        const auto differing = core::text_elements(fields);
        lines.push_back("stored session does not fit the project: " +
                        first_text({reason}, "stored CLI session does not match the current project") +
                        (differing.empty() ? std::string() : " (" + core::join(differing, ", ") + ")"));
    } else if (core::has_member(report, "session_matches_current_project")) {
        lines.push_back("stored session: none");
    }
}

// ---- values to act on ----

void push_key_lines(Lines& lines, const core::Json& report) {
    if (command_is(report, "key add") && core::find_pointer(report, "/response/record")) lines.push_back("registered");
    push_text(lines, report, "agent", "agent: ");
    push_text(lines, report, "public_key_fingerprint", "fingerprint: ");
}

void push_enrollment_grant_lines(Lines& lines, const core::Json& report) {
    const core::Json* grant = core::member(report, "enrollment_grant");
    if (!grant || !grant->is_object()) return;
    push_text(lines, *grant, "grant", "enrollment grant: ");
    if (auto expires = core::count_member(*grant, "expires_at_epoch_seconds"))
        lines.push_back("grant expires: " + utc_text(*expires));
}

// The directory `build` wrote and its digest (the bundle's identity has its fixed line).
void push_bundle_artifact_lines(Lines& lines, const core::Json& report) {
    const core::Json* artifact = core::member(report, "bundle_artifact");
    if (!artifact || !artifact->is_object()) return;
    push_text(lines, *artifact, "directory", "bundle directory: ");
    push_text(lines, *artifact, "bundle_digest", "bundle digest: ");
}

void push_bootstrap_steps(Lines& lines, const core::Json& report) {
    const core::Json* steps = core::list_member(report, "bootstrap_sequence");
    if (!steps) return;
    push_list_block(lines, "bootstrap steps", *steps, [](Lines& items, const core::Json& step) {
        const auto* name = core::text_member(step, "step");
        std::string command = first_text({core::text_member(step, "command")},
                                         core::join(core::text_elements(core::list_member(step, "commands")), "; "));
        if (core::flag_member(step, "completed").value_or(false)) command += command.empty() ? "done" : " (done)";
        push_item(items, name ? *name : std::string(), command.empty() ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{command});
    });
}

void push_admin_lines(Lines& lines, const core::Json& report) {
    push_text(lines, report, "mode", "mode: ");
    if (!command_is(report, "admin status")) return;
    if (auto suspended = core::flag_member(report, "suspended"))
        lines.push_back(std::string("tenant state: ") + (*suspended ? "suspended" : "active"));
    if (const core::Json* active = core::find_pointer(report, "/response/active_processes"))
        if (auto text = scalar_text(*active)) lines.push_back("active processes: " + *text);
}

// A ping answered with an error: the fixed line gives only its type.
void push_ping_error(Lines& lines, const core::Json& report) {
    const core::Json* reply = core::find_pointer(report, "/coordinator_reachability/response");
    const auto* type = reply ? core::text_member(*reply, "type") : nullptr;
    if (!type || *type != "error") return;
    if (const auto* message = core::text_member(*reply, "message")) lines.push_back("coordinator ping error: " + *message);
}

// ---- nodes and processes ----

// A reply's type, its online flag and its message: "heartbeat_accepted (online)".
void push_reply_outcome(Lines& lines, const core::Json& report, std::string_view key, std::string_view label) {
    const core::Json* reply = core::member(report, key);
    if (!reply || !reply->is_object()) return;
    std::string text = first_text({core::text_member(*reply, "type")}, "no reply type");
    if (auto online = core::flag_member(*reply, "online")) text += *online ? " (online)" : " (offline)";
    if (const auto* message = core::text_member(*reply, "message")) text += ": " + *message;
    lines.push_back(std::string(label) + ": " + text);
}

// `--cap` values that named no capability: the fixed overrides line lists them among the
// others as given, so say which were passed over and what the option takes.
void push_unrecognized_capability_overrides(Lines& lines, const core::Json& report) {
    const core::Json* detection = core::find_pointer(report, "/plan/detection");
    if (!detection) detection = core::member(report, "detection");
    if (!detection) return;
    const auto unrecognized = core::text_elements(core::list_member(*detection, "unrecognized_capability_overrides"));
    if (unrecognized.empty()) return;
    std::vector<std::string> names;
    for (const auto capability : core::kAllCapabilities)
        names.emplace_back(core::capability_option_name(capability));
    lines.push_back("unrecognized capability overrides: " + core::join(unrecognized, ", ") + "; --cap takes " +
                    core::join(names, ", "));
}

void push_node_attach_outcomes(Lines& lines, const core::Json& report) {
    push_reply_outcome(lines, report, "heartbeat_response", "heartbeat");
    push_reply_outcome(lines, report, "capability_response", "capability report");
}

// `node list` and `node status` without a coordinator: this machine's detected capabilities;
// `node attach`: the capabilities the node offers (its os and arch stand among the detection lines).
void push_local_capability_snapshot(Lines& lines, const core::Json& report) {
    const auto* status = core::text_member(report, "status");
    const core::Json* snapshot = core::member(report, "capabilities");
    if (!snapshot || !snapshot->is_object()) return;
    if (status && *status == "local_capability_snapshot") {
        push_capability_lines(lines, *snapshot);
    } else if (core::has_member(report, "node")) {
        push_joined(lines, "node capabilities: ", ", ",
                    core::text_elements(core::list_member(*snapshot, "capabilities")));
    }
}

// "running, epoch 4", and with `full` its entry and node too.
std::vector<std::string> process_details(const core::Json& process, bool full) {
    std::vector<std::string> details;
    if (const auto* state = core::text_member(process, "state")) details.push_back(*state);
    if (full)
        if (const auto* entry = core::text_member(process, "entry")) details.push_back("entry " + *entry);
    if (auto epoch = core::count_member(process, "epoch")) details.push_back("epoch " + std::to_string(*epoch));
    if (full)
        if (const auto* node = core::text_member(process, "node")) details.push_back("node " + *node);
    return details;
}

void push_process_status_lines(Lines& lines, const core::Json& report) {
    const core::Json* live = core::member(report, "live_process");
    if (!live) return;
    push_text(lines, report, "state", "state: ");
    if (live->is_object()) {
        const auto* process = core::text_member(*live, "process");
        const auto details = process_details(*live, true);
        std::string text = process ? *process : std::string();
        if (!details.empty()) text += (text.empty() ? "" : " ") + ("(" + core::join(details, ", ") + ")");
        if (!text.empty()) lines.push_back("live process: " + text);
    }
}

// ---- quota ----

void push_usage_values(Lines& lines, const core::Json& report) {
    for (const char* place : {"/current_usage", "/quota_posture/current_usage"})
        if (const core::Json* usage = core::find_pointer(report, place); usage && usage->is_object())
            push_flattened(lines, "usage", *usage);
}

void push_blocked_action_values(Lines& lines, const core::Json& report) {
    for (const char* place : {"/next_blocked_action", "/quota_posture/next_blocked_action"}) {
        const core::Json* blocked = core::find_pointer(report, place);
        if (!blocked || !blocked->is_object()) continue;
        push_text(lines, *blocked, "action", "blocked action: ");
        push_text(lines, *blocked, "message", "blocked action reason: ");
        push_text(lines, *blocked, "category", "blocked action category: ");
        push_joined(lines, "blocked action next: ", "; ",
                    core::text_elements(core::find_pointer(*blocked, "/machine_error/next_actions")));
    }
}

// ---- lists ----

void push_process_list(Lines& lines, const core::Json& report) {
    const core::Json* processes = core::list_member(report, "processes");
    if (!processes || !core::text_member(report, "coordinator")) return;
    push_list_block(lines, "processes", *processes, [](Lines& items, const core::Json& process) {
        if (!process.is_object()) return;
        const auto* id = core::text_member(process, "process");
        push_item(items, id ? *id : std::string(), process_details(process, false));
    });
}

// "fetch on node-a".
std::string task_on_node(const core::Json& event) {
    const auto* task = core::text_member(event, "task");
    const auto* node = core::text_member(event, "node");
    std::string head = task ? *task : std::string();
    if (node) head += (head.empty() ? "on " : " on ") + *node;
    return head;
}

// One task event: its task, node and end, and for a failure or cancellation the reason a task
// summary reads (the redacted standard error tail first), its further lines under the item.
void push_task_event_item(Lines& items, const core::Json& event) {
    if (!event.is_object()) return;
    std::vector<std::string> details;
    const auto* state = core::text_member(event, "terminal_state");
    const core::Json reason = coordinator::task_failure_reason(event);  // its tail redacted
    std::string_view rest;
    if (reason.is_string()) {
        const std::string_view text = core::trim_unicode_space(reason.get_ref<const std::string&>());
        const std::size_t end = text.find('\n');
        std::string first(text.substr(0, end));
        if (end != std::string_view::npos) rest = text.substr(end + 1);
        details.push_back(state ? *state + ": " + first : first);
    } else if (state) {
        details.push_back(*state);
    }
    push_item(items, task_on_node(event), details);
    push_indented_text(items, rest, "    ");
}

// The task events of `task list`, `process status` and `project status`; `logs` and `artifact
// list` show the same events as their own blocks.
void push_task_events(Lines& lines, const core::Json& report) {
    if (core::has_member(report, "log_entries") || core::has_member(report, "artifacts")) return;
    for (const char* place : {"/events/response/events", "/coordinator_response/response/events"})
        if (const core::Json* events = core::find_pointer(report, place); events && events->is_array())
            push_list_block(lines, "task events", *events, push_task_event_item);
}

// The tail of each stream of each log entry, line by line, redacted.
void push_log_item(Lines& items, const core::Json& entry) {
    if (!entry.is_object()) return;
    const std::string head = task_on_node(entry);
    bool shown = false;
    for (const char* stream : {"stdout", "stderr"}) {
        const auto* tail = core::text_member(entry, std::string(stream) + "_tail");
        if (!tail || tail->empty()) continue;
        const bool truncated = core::flag_member(entry, std::string(stream) + "_truncated").value_or(false);
        push_item(items, head, {std::string(stream) + (truncated ? " (truncated)" : "")});
        push_indented_text(items, core::redact_secret_like_text(*tail).text, "    ");
        shown = true;
    }
    if (!shown) push_item(items, head, {"no output"});
}

void push_logs(Lines& lines, const core::Json& report) {
    const core::Json* entries = core::list_member(report, "log_entries");
    const core::Json* events = core::find_pointer(report, "/events/response/events");
    if (entries && events && events->is_array()) push_list_block(lines, "logs", *entries, push_log_item);
}

void push_artifacts(Lines& lines, const core::Json& report) {
    const core::Json* artifacts = core::list_member(report, "artifacts");
    const core::Json* events = core::find_pointer(report, "/events/response/events");
    if (!artifacts || !events || !events->is_array()) return;
    push_list_block(lines, "artifacts", *artifacts, [](Lines& items, const core::Json& artifact) {
        if (!artifact.is_object()) return;
        std::vector<std::string> details;
        if (auto size = core::count_member(artifact, "size_bytes")) details.push_back(std::to_string(*size) + " bytes");
        if (const auto* digest = core::text_member(artifact, "digest")) details.push_back(*digest);
        if (const auto* node = core::text_member(artifact, "producer_node")) details.push_back("node " + *node);
        push_item(items, first_text({core::text_member(artifact, "path"), core::text_member(artifact, "artifact")}, ""),
                  details);
    });
}

void push_keys(Lines& lines, const core::Json& report) {
    const core::Json* records = core::list_member(report, "records");
    if (!records || !core::text_member(report, "coordinator")) return;
    push_list_block(lines, "keys", *records, [](Lines& items, const core::Json& record) {
        if (!record.is_object()) return;
        const auto* fingerprint = core::text_member(record, "public_key_fingerprint");
        push_item(items, first_text({core::text_member(record, "agent")}, ""),
                  fingerprint ? std::vector<std::string>{*fingerprint} : std::vector<std::string>{});
    });
}

void push_nodes(Lines& lines, const core::Json& report) {
    const core::Json* nodes = core::find_pointer(report, "/response/descriptors");
    if (!nodes || !nodes->is_array()) return;
    push_list_block(lines, "nodes", *nodes, [](Lines& items, const core::Json& node) {
        if (!node.is_object()) return;
        std::vector<std::string> details;
        if (auto online = core::flag_member(node, "online")) details.push_back(*online ? "online" : "offline");
        push_item(items, first_text({core::text_member(node, "node")}, ""), details);
    });
}

// The coordinator's projects ({id, name, tenant, active_process}) or the local links ({project,
// tenant, coordinator}).
void push_projects(Lines& lines, const core::Json& report) {
    const core::Json* projects = core::list_member(report, "projects");
    if (!projects) return;
    push_list_block(lines, "projects", *projects, [](Lines& items, const core::Json& project) {
        if (!project.is_object()) return;
        std::vector<std::string> details;
        if (const auto* name = core::text_member(project, "name")) details.push_back(*name);
        for (const auto& [key, label] : {std::pair{"tenant", "tenant "}, std::pair{"coordinator", "coordinator "},
                                         std::pair{"active_process", "active process "}})
            if (const auto* text = core::text_member(project, key)) details.push_back(label + *text);
        push_item(items, first_text({core::text_member(project, "id"), core::text_member(project, "project")}, ""),
                  details);
    });
}

// `project select` (and init): whether the directory's link now names the selected project.
void push_project_link_outcome(Lines& lines, const core::Json& report) {
    if (auto written = core::flag_member(report, "project_config_written"))
        lines.push_back(*written ? "project link written" : "project link not written");
}

// What a refused destructive command would have acted on.
void push_confirmation_target(Lines& lines, const core::Json& report) {
    const core::Json* target = core::member(report, "target");
    if (core::flag_member(report, "requires_confirmation").value_or(false) && target && target->is_object())
        push_flattened(lines, "target", *target);
}

using OutcomeRule = void (*)(Lines&, const core::Json&);
constexpr OutcomeRule kOutcomeRules[] = {
    push_nothing_asked,
    push_refusal_message,
    push_request_outcomes,
    push_revocation_outcomes,
    push_logout_outcome,
    push_debug_attach_lines,
    push_connected_session_lines,
    push_auth_status_lines,
    push_key_lines,
    push_enrollment_grant_lines,
    push_bundle_artifact_lines,
    push_bootstrap_steps,
    push_admin_lines,
    push_ping_error,
    push_node_attach_outcomes,
    push_local_capability_snapshot,
    push_unrecognized_capability_overrides,
    push_process_status_lines,
    push_usage_values,
    push_blocked_action_values,
    push_process_list,
    push_task_events,
    push_logs,
    push_artifacts,
    push_keys,
    push_nodes,
    push_projects,
    push_project_link_outcome,
    push_confirmation_target,
};

}  // namespace

std::string human_report(const core::Json& report) {
    Lines lines{title_of(report)};
    push_top_level_fields(lines, report);
    push_scope_lines(lines, report);
    push_bundle_lines(lines, report);
    push_work_lines(lines, report);
    push_provider_and_diagnostic_lines(lines, report);
    push_usage_lines(lines, report);
    push_machine_error_lines(lines, report);
    push_sign_in_lines(lines, report);
    push_coordinator_lines(lines, report);
    push_next_step_lines(lines, report);
    push_auth_lines(lines, report);
    push_node_lines(lines, report);
    push_local_run_lines(lines, report);
    push_run_start_message(lines, report);
    push_local_write_line(lines, report);
    // What the command did comes after the finishing step: its blocks show task output, where
    // two equal lines in a row are two lines.
    std::string text = joined_without_repeats(lines);
    Lines outcome;
    for (const auto rule : kOutcomeRules) rule(outcome, report);
    for (const auto& line : outcome) text += '\n' + core::terminal_safe_line(line);
    return text;
}


}  // namespace brindlemoor::cli::frontend
