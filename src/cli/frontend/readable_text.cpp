/*
 * Builds the readable text of a JSON report. human_report starts with a title chosen from the
 * members the report carries, then runs a fixed sequence of push rules into one shared Lines
 * vector; each rule adds lines only for members of the shape it expects and skips the rest.
 * Machine error summaries at fixed places print in one group, while a summary at an added place
 * goes through push_added_machine_error_block, which drops a block equal to one shown earlier.
 * joined_without_repeats then drops consecutive repeats and makes each line terminal-safe, and
 * lines from the optional readable callback are appended after, with no dropping.
 */
#include "cli/frontend/readable_text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "cli/frontend/machine_error_places.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::frontend {

namespace {

// The first matching test wins, so order decides: a "command" text beats everything, and a report
// with "human_flow", "entry" and "session" is titled login, not run.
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

// A dependency counts as ok only when its value is the boolean true; any other value, such as the
// text "yes", reads as missing. Sorting the entries gives a stable order, e.g.
// {"git":true,"docker":false} gives "docker=missing, git=ok".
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
    // A named backend is marked available or reported by its flag, and a missing flag counts as
    // false. Without a name, only a true reported flag adds the bare line.
    if (const auto* backend = core::text_member(detection, "container_backend")) {
        const bool available = core::flag_member(detection, "container_backend_available").value_or(false);
        lines.push_back("container backend: " + *backend + " (" + (available ? "available" : "reported") + ")");
    } else if (core::flag_member(detection, "container_backend_reported").value_or(false)) {
        lines.push_back("container backend: reported");
    }
    std::vector<std::string> providers;
    // Backends without a provider text are skipped. Ones not flagged available show as detected.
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

// Missing members fall back to placeholders, e.g. {"grant":"net"} alone gives "grant net:
// capability grant (unbounded)".
void push_grant_line(std::vector<std::string>& lines, const core::Json& element) {
    const auto* grant = core::text_member(element, "grant");
    const auto* description = core::text_member(element, "description");
    const bool limited = core::flag_member(element, "coordinator_policy_limited").value_or(false);
    lines.push_back("grant " + (grant ? *grant : std::string("capability")) + ": " +
                    (description ? *description : std::string("capability grant")) + " (" +
                    (limited ? "policy-limited" : "unbounded") + ")");
}

// One-line JSON with keys in byte order, or "<unprintable>".
std::string compact_json(const core::Json& value) {
    // Anything the serializer throws is caught here, so one unprintable value costs one
    // placeholder instead of failing the whole report.
    try {
        return core::to_compact_json(value);
    } catch (...) {
        return "<unprintable>";
    }
}

// "<label>: <text>" for a text member, or for an object member whose `display` is text.
void push_string_field(std::vector<std::string>& lines, const core::Json& report, std::string_view key,
                       std::string_view label) {
    const core::Json* value = core::member(report, key);
    if (!value) return;
    // A value that is neither text nor an object with a display text adds nothing.
    if (value->is_string()) {
        lines.push_back(std::string(label) + ": " + value->get<std::string>());
    } else if (const auto* display = core::text_member(*value, "display")) {
        lines.push_back(std::string(label) + ": " + *display);
    }
}

// "<prefix>true|false" for a boolean member.
void push_flag(Lines& lines, const core::Json& object, std::string_view key, std::string_view prefix) {
    if (auto value = core::flag_member(object, key)) lines.push_back(std::string(prefix) + (*value ? "true" : "false"));
}

void push_cli_diagnostics(std::vector<std::string>& lines, const core::Json& diagnostics) {
    // A non-array or empty list adds nothing. The count line gives the total, but only the first
    // three entries are listed.
    if (!diagnostics.is_array() || diagnostics.empty()) return;
    lines.push_back("diagnostics: " + std::to_string(diagnostics.size()));
    size_t shown = 0;
    for (const auto& element : diagnostics) {
        // The check runs before printing, so elements 0, 1 and 2 print and the fourth breaks the
        // loop; five diagnostics give "diagnostics: 5" plus three lines.
        if (shown++ == 3) break;
        const auto* severity = core::text_member(element, "severity");
        const auto* message = core::text_member(element, "message");
        lines.push_back("diagnostic " + (severity ? *severity : std::string("info")) + ": " +
                        (message ? *message : std::string("diagnostic")));
    }
}

// An absent or JSON-null summary adds nothing.
void push_machine_error_line(std::vector<std::string>& lines, const core::Json* summary) {
    if (!summary || summary->is_null()) return;
    const auto* category = core::text_member(*summary, "category");
    // The exit code shows "1" unless the member is an integer that fits int64. For example, 2
    // shows "2", -3 shows "-3", and 2.5 or an unsigned value above int64 max keeps "1".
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
    push_nested_string_field(lines, *summary, "community_tier_label", "quota tier");
    // The next-actions line is built only when at least one action text exists.
    const auto actions = core::text_elements(core::list_member(*summary, "next_actions"));
    if (!actions.empty()) lines.push_back(error_next_line(actions));
}

// Only tasks whose node_placement has at least one reason text get a line. For example, task
// "build" on node "n1" with reasons ["gpu","cache"] gives "placement build: n1 (gpu, cache)".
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
        // An absent or null locality_failure means the task had none. Missing texts fall back to
        // fixed wording, and the task name also labels the next-actions line.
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
        // Entries without both a provider and a status text are dropped. Active adds "(active)"
        // with no space, e.g. "git=ready(active)".
        if (!provider || !status) continue;
        const bool active = core::flag_member(element, "active").value_or(false);
        entries.push_back(*provider + "=" + *status + (active ? "(active)" : ""));
    }
    push_joined(lines, "source providers: ", ", ", entries);
}

void push_task_lines(std::vector<std::string>& lines, const core::Json& tasks) {
    // Placement lines for all tasks come before any locality line, not task by task.
    push_task_placement_reasons(lines, tasks);
    push_task_locality_failures(lines, tasks);
}

// Produces the lines for one pointer on their own, so two places can be compared as equal line
// lists.
Lines machine_error_block(const core::Json& report, std::string_view pointer) {
    Lines block;
    push_machine_error_line(block, core::find_pointer(report, pointer));
    return block;
}

// Top-level members shown as "<label>: <text>" (a text, or an object's `display` text), in order.
struct FieldRule {
    std::string_view key;
    std::string_view label;
};
// Array order is output order. Two keys share the label "coordinator", so a report with both shows
// two coordinator lines.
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
// Array order is output order. Flag rules go through push_flag with the prefix; text rules use the
// label.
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

// `preferred` when the report has it, else `fallback`.
const core::Json* member_or(const core::Json& report, std::string_view preferred, std::string_view fallback) {
    // The choice is by presence alone, so a preferred member that is null still wins over the
    // fallback.
    return core::has_member(report, preferred) ? core::member(report, preferred) : core::member(report, fallback);
}

void push_top_level_fields(Lines& lines, const core::Json& report) {
    for (const auto& rule : kTopLevelFields) push_string_field(lines, report, rule.key, rule.label);
}

void push_scope_lines(Lines& lines, const core::Json& report) {
    // The nested fields appear only when the chosen scope is an object. A text "project" was
    // already shown by the top-level rules.
    const core::Json* scope = member_or(report, "project_config", "project");
    if (scope && scope->is_object()) {
        push_nested_string_field(lines, *scope, "tenant", "tenant");
        push_nested_string_field(lines, *scope, "project", "project");
        push_nested_string_field(lines, *scope, "coordinator", "coordinator");
    }
    if (const core::Json* link = core::member(report, "current_directory_link")) {
        // Only a true flag adds a line; false or a missing flag adds nothing.
        if (core::flag_member(*link, "links_current_directory").value_or(false))
            lines.push_back("current directory linked: true");
        push_nested_string_field(lines, *link, "config_file", "current directory config");
    }
}

void push_bundle_lines(Lines& lines, const core::Json& report) {
    // Both metadata and bundle.metadata can add a "bundle:" line. Environments without a name text
    // are skipped.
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
        // The line needs a count, and a missing online count shows 0, e.g. count 3 gives "attached
        // nodes: 3 (0 online)".
        if (auto count = core::count_member(*nodes, "count")) {
            const auto online = core::count_member(*nodes, "online").value_or(0);
            lines.push_back("attached nodes: " + std::to_string(*count) + " (" + std::to_string(online) + " online)");
        }
    }
    if (const core::Json* usage = core::find_pointer(report, "/quota_posture/current_usage"))
        lines.push_back("quota usage: " + compact_json(*usage));
    // current_task_count and the size of the "tasks" list each add their own "tasks:" line. The
    // task details come from both current_tasks and tasks.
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
    // The top-level and bundle status lists each produce their own "source providers:" line.
    if (const core::Json* statuses = core::list_member(report, "source_provider_statuses"))
        push_source_provider_statuses(lines, *statuses);
    if (const core::Json* statuses = core::find_pointer(report, "/bundle/source_provider_statuses");
        statuses && statuses->is_array())
        push_source_provider_statuses(lines, *statuses);
    // pre_schedule_diagnostics is preferred when present; the bundle's nested list adds a second
    // group.
    const core::Json* diagnostics = member_or(report, "pre_schedule_diagnostics", "diagnostics");
    if (diagnostics && diagnostics->is_array()) push_cli_diagnostics(lines, *diagnostics);
    if (const core::Json* nested = core::find_pointer(report, "/bundle/pre_schedule_diagnostics");
        nested && nested->is_array())
        push_cli_diagnostics(lines, *nested);
}

void push_usage_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* usage = core::member(report, "current_usage"))
        lines.push_back("quota usage: " + compact_json(*usage));
    // A null next_blocked_action is treated as absent.
    if (const core::Json* blocked = core::member(report, "next_blocked_action"); blocked && !blocked->is_null())
        lines.push_back("next blocked action: " + compact_json(*blocked));
}

// One block of lines per summary found at a fixed place, equal blocks included.
void push_machine_error_lines(Lines& lines, const core::Json& report) {
    // Only Fixed places print here. Added places are left to push_added_machine_error_block, which
    // compares against these.
    for (const auto& place : machine_error_places())
        if (place.shown == ErrorBlockShown::Fixed)
            push_machine_error_line(lines, core::find_pointer(report, place.pointer));
}

void push_sign_in_lines(Lines& lines, const core::Json& report) {
    if (const core::Json* flow = core::member(report, "human_flow")) {
        // Only the Browser variant of human_flow adds lines.
        if (const core::Json* browser = core::member(*flow, "Browser")) {
            lines.push_back("flow: browser");
            push_nested_string_field(lines, *browser, "authorization_url", "open");
        }
    }
    if (const core::Json* session = core::member(report, "session"))
        lines.push_back("session: " + compact_json(*session));
    if (const core::Json* account = core::member(report, "coordinator_account_status")) {
        // Account lines follow the kAccountRules order. Missing members are skipped rule by rule.
        for (const auto& rule : kAccountRules) {
            if (rule.flag)
                push_flag(lines, *account, rule.key, rule.shown);
            else
                push_nested_string_field(lines, *account, rule.key, rule.shown);
        }
    }
}

void push_coordinator_lines(Lines& lines, const core::Json& report) {
    // Only an object coordinator is printed as JSON here; a text one was handled by the top-level
    // rules.
    if (const core::Json* coordinator = core::member(report, "coordinator"); coordinator && coordinator->is_object())
        lines.push_back("coordinator: " + compact_json(*coordinator));
    if (const core::Json* reachability = core::member(report, "coordinator_reachability")) {
        push_nested_string_field(lines, *reachability, "status", "coordinator reachability");
        push_nested_string_field(lines, *reachability, "error", "coordinator error");
        // The ping type is shown only when it is text.
        if (const core::Json* ping = core::find_pointer(*reachability, "/response/type"); ping && ping->is_string())
            lines.push_back("coordinator ping: " + ping->get<std::string>());
    }
    // "response" is preferred over "coordinator_response".
    if (const core::Json* response = member_or(report, "response", "coordinator_response"))
        if (const auto* type = core::text_member(*response, "type")) lines.push_back("coordinator response: " + *type);
    // Each events list found adds its own count line.
    for (const char* place : {"/events/response/events", "/coordinator_response/response/events"})
        if (const core::Json* events = core::find_pointer(report, place); events && events->is_array())
            lines.push_back("events: " + std::to_string(events->size()));
}

void push_next_step_lines(Lines& lines, const core::Json& report) {
    // A false value reads as "confirmed"; an absent member adds nothing.
    if (auto confirmation = core::flag_member(report, "requires_confirmation"))
        lines.push_back(std::string("confirmation: ") + (*confirmation ? "required" : "confirmed"));
    push_flag(lines, report, "external_website_required", "external website required: ");
    push_joined(lines, "next: ", "; ", core::text_elements(core::list_member(report, "next_actions")));
}

void push_auth_lines(Lines& lines, const core::Json& report) {
    // "auth" is preferred. Otherwise "session", which push_sign_in_lines may already have shown as
    // JSON, is read here for its auth fields.
    const core::Json* auth = member_or(report, "auth", "session");
    if (!auth) return;
    push_nested_string_field(lines, *auth, "kind", "auth");
    push_flag(lines, *auth, "authenticated", "authenticated: ");
    // Expiry prefers expires_at, then token_expiry_posture. "unavailable" appears only when the
    // object at least carries an authenticated member.
    if (const auto* expires = core::text_member(*auth, "expires_at"))
        lines.push_back("token expiry: " + *expires);
    else if (const auto* posture = core::text_member(*auth, "token_expiry_posture"))
        lines.push_back("token expiry: " + *posture);
    else if (core::has_member(*auth, "authenticated"))
        lines.push_back("token expiry: unavailable");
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
    // The plan's detection is preferred over a top-level one.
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
    // Repeats are judged on the raw lines before escaping. For example, ["a","a","b","a"] gives
    // "a\nb\na", since only neighbours are compared.
    std::string out;
    const std::string* previous = nullptr;
    for (const auto& line : lines) {
        if (previous && *previous == line) continue;
        if (previous) out += '\n';
        out += core::terminal_safe_line(line);
        // The pointer stays valid because lines is not changed during the loop.
        previous = &line;
    }
    return out;
}

// Where a download or an export with a destination (`to`) left its verified file, or why there
// is none: the local write's own failure, else (offline) the summary that settled the status.
void push_local_write_line(Lines& lines, const core::Json& report) {
    // The download's own error block is offered first, even for reports without a destination.
    push_added_machine_error_block(lines, report, "/local_download/machine_error");
    if (!core::text_member(report, "to")) return;
    // local_download is preferred over local_export.
    const core::Json* result = core::member(report, "local_download");
    if (!result) result = core::member(report, "local_export");
    if (result && result->is_object()) {
        const auto* status = core::text_member(*result, "status");
        const auto* path = core::text_member(*result, "local_path");
        const auto bytes = core::count_member(*result, "bytes_written");
        const auto* digest = core::text_member(*result, "verified_digest");
        // "written" needs all four facts and the exact status, e.g. "written: out.tar (2048 bytes,
        // <digest>)". Otherwise the report says why not.
        if (status && *status == "local_bytes_written" && path && bytes && digest) {
            lines.push_back("written: " + *path + " (" + std::to_string(*bytes) + " bytes, " + *digest + ")");
            return;
        }
        const core::Json* summary = core::member(*result, "machine_error");
        // The reason is the result's machine error message, else its status text, else a fixed
        // placeholder.
        const auto* message = summary ? core::text_member(*summary, "message") : nullptr;
        if (!message) message = status;
        lines.push_back("not written: " + (message ? *message : std::string("no verified file")));
        return;
    }
    // Without a result object, the first plan error message found is used.
    for (const char* place : {"/download_session/machine_error/message", "/export_plan/machine_error/message"})
        if (const core::Json* message = core::find_pointer(report, place); message && message->is_string()) {
            lines.push_back("not written: " + message->get<std::string>());
            return;
        }
}

}  // namespace

// Here beside the fixed places' blocks, which it compares with.
void push_added_machine_error_block(Lines& lines, const core::Json& report, std::string_view pointer) {
    // Only a pointer listed as Added prints here; an unlisted or Fixed pointer adds nothing.
    const auto places = machine_error_places();
    const auto own =
        std::find_if(places.begin(), places.end(), [&](const auto& place) { return place.pointer == pointer; });
    if (own == places.end() || own->shown != ErrorBlockShown::Added) return;
    const Lines block = machine_error_block(report, pointer);
    if (block.empty()) return;
    // The block is dropped when it equals the block of any Fixed place, or of an Added place
    // listed earlier; the strict comparison keeps it from matching itself.
    for (auto place = places.begin(); place != places.end(); ++place) {
        const bool shown_before =
            place->shown == ErrorBlockShown::Fixed || (place->shown == ErrorBlockShown::Added && place < own);
        if (shown_before && machine_error_block(report, place->pointer) == block) return;
    }
    // Appended at the end of lines, so it lands wherever the caller is in the rule order.
    lines.insert(lines.end(), block.begin(), block.end());
}

// The order of these calls is the order of the lines. Moving a rule changes the output and which
// neighbours count as repeats.
std::string human_report(const core::Json& report, ReadableLines readable) {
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
    push_local_write_line(lines, report);
    // What the command did comes after the finishing step: its blocks show task output, where
    // two equal lines in a row are two lines.
    std::string text = joined_without_repeats(lines);
    // Without a callback the text is the fixed lines alone.
    if (!readable) return text;
    Lines added;
    readable(added, report);
    // Each added line gets its own line feed and escaping, but no repeat check.
    for (const auto& line : added) text += '\n' + core::terminal_safe_line(line);
    return text;
}

}  // namespace brindlemoor::cli::frontend
