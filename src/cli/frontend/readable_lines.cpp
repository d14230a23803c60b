/*
 * Builders that the commands' readable-text functions call to turn parts of a JSON report into
 * lines: list blocks and items, labelled values, done-or-not outcomes, refusal and restart lines,
 * flattened targets, task events and blocked actions. Most push onto the caller's Lines and add
 * nothing when the member they read is missing or of another kind, so callers can use them without
 * checking first. utc_text, task_on_node, first_text and error_next_line return text instead of
 * pushing it.
 */
#include "cli/frontend/readable_lines.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/coordinator/task_events.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::frontend {

namespace {

// "scoped_resource_usage" as "scoped resource usage".
std::string words_of(std::string_view key) {
    std::string words(key);
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

// "<label> <key words>", a key that begins with the label's last word not saying it twice
// ("target" and "target_tenant" give "target tenant").
std::string longer_label(const std::string& label, std::string_view key) {
    // Only the label's last word is compared, with an underscore appended. With label "target",
    // "target_tenant" loses "target_" and becomes "target tenant". "targeted" stays whole, and a
    // bare "target_" is not stripped, because the size check needs something left.
    const std::size_t space = label.rfind(' ');
    const std::string last = label.substr(space == std::string::npos ? 0 : space + 1) + "_";
    if (key.starts_with(last) && key.size() > last.size()) key.remove_prefix(last.size());
    return label + " " + words_of(key);
}

// One task event: its task, node and end, and for a failure or cancellation the reason a task
// summary reads (the redacted standard error tail first), its further lines under the item.
void push_task_event_item(Lines& items, const core::Json& event) {
    // A non-object adds no item, so push_list_block can leave the list out when no element is
    // readable.
    if (!event.is_object()) return;
    std::vector<std::string> details;
    const auto* state = core::text_member(event, "terminal_state");
    const core::Json reason = coordinator::task_failure_reason(event);  // its tail redacted
    std::string_view rest;
    // Only the first line of the trimmed reason goes into the item, after "<state>: ". `rest`
    // views the reason's own string, which stays alive until push_indented_text has copied it; a
    // one-line reason leaves `rest` empty, which adds nothing.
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

// One "<label> <key words>: <value>" line per scalar member, nested objects flattened into
// longer labels, lists as their text elements; null members are left out.
void push_flattened(Lines& lines, const std::string& label, const core::Json& value) {
    // Nested objects recurse with longer labels: label "target" with {"site": {"id": "x"}} gives
    // "target site id: x". An empty list adds nothing, and null falls through scalar_text.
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
    // For example, head "fetch on node-a" with details {"a", "b"} gives "fetch on node-a: a, b".
    if (details.empty()) return head;
    return head.empty() ? core::join(details, ", ") : head + ": " + core::join(details, ", ");
}

}  // namespace

void push_nothing_asked(Lines& lines, std::string_view how) {
    lines.push_back("no coordinator: nothing was asked (" + std::string(how) + ")");
}

void push_joined(Lines& lines, std::string_view prefix, std::string_view separator,
                 const std::vector<std::string>& parts) {
    // No parts means no line, not even the prefix.
    if (parts.empty()) return;
    lines.push_back(std::string(prefix) + core::join(parts, separator));
}

void push_nested_string_field(Lines& lines, const core::Json& object, std::string_view key, std::string_view label) {
    if (const auto* value = core::text_member(object, key)) lines.push_back(std::string(label) + ": " + *value);
}

// The unsigned test comes first, so a value above the int64 range is read as uint64.
std::optional<std::string> scalar_text(const core::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return core::format_json_double(value.get<double>());
    return std::nullopt;
}

void push_item(Lines& lines, const std::string& head, const std::vector<std::string>& details) {
    const std::string text = item_text(head, details);
    if (!text.empty()) lines.push_back("  " + text);
}

void push_indented_text(Lines& lines, std::string_view text, std::string_view indent) {
    if (text.empty()) return;
    // Only one final line feed is dropped: "a\nb\n" gives two lines, and "a\n\n" gives "a" and an
    // indented empty line.
    if (text.back() == '\n') text.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(std::string(indent) + std::string(text.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

std::string first_text(std::initializer_list<const std::string*> texts, std::string_view fallback) {
    // Null entries are skipped; an empty string is still a text and wins.
    for (const auto* text : texts)
        if (text) return *text;
    return std::string(fallback);
}

const std::string* text_at(const core::Json& report, std::string_view pointer) {
    const core::Json* value = core::find_pointer(report, pointer);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string utc_text(std::uint64_t seconds) {
    constexpr std::uint64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
    // Later times would need more than four year digits, so they are shown as the bare number. For
    // example, 86400 gives "1970-01-02T00:00:00Z".
    if (seconds > kLast) return "epoch second " + std::to_string(seconds);
    using namespace std::chrono;
    // Any value at or below kLast fits in int64.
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

void push_done_or_not(Lines& lines, std::optional<bool> done, std::string_view word, std::string detail,
                      std::string reason) {
    // No flag means no line. Otherwise the line is "<word>", with ": <detail>" when detail is not
    // empty, or "not <word>: <reason>", even for an empty reason.
    if (!done) return;
    if (*done)
        lines.push_back(std::string(word) + (detail.empty() ? "" : ": " + detail));
    else
        lines.push_back("not " + std::string(word) + ": " + reason);
}

void push_refusal_message(Lines& lines, const core::Json& report) {
    // The report's own "message" is shown only when the report also holds a machine_error object.
    const core::Json* summary = core::member(report, "machine_error");
    if (!summary || !summary->is_object()) return;
    push_nested_string_field(lines, report, "message", "error");
}

void push_refusal_error(Lines& lines, const core::Json& summary) {
    const core::Json* error = core::member(summary, "machine_error");
    // The summary's "error" text is preferred, then its machine_error's "message"; nothing is
    // added when neither is a text.
    const auto* message = core::text_member(summary, "error");
    if (!message && error) message = core::text_member(*error, "message");
    if (message) lines.push_back("error: " + *message);
}

void push_restart_outcome(Lines& lines, const core::Json& summary, const core::Json* reply) {
    const auto accepted = core::flag_member(summary, "accepted");
    if (!accepted) return;
    // An accepted restart reads "restarted: task t, epoch 3", or a bare "restarted" without those
    // members.
    if (*accepted) {
        std::vector<std::string> details;
        if (const auto* task = core::text_member(summary, "task")) details.push_back("task " + *task);
        if (auto epoch = core::count_member(summary, "coordinator_epoch"))
            details.push_back("epoch " + std::to_string(*epoch));
        lines.push_back(item_text("restarted", details));
        return;
    }
    const auto* status = core::text_member(summary, "status");
    // A refusal whose status is not "task_restart" reads as other refused requests do; only that
    // status gets the "not restarted" line with its fallback.
    if (!status || *status != "task_restart") {
        push_refusal_error(lines, summary);
        return;
    }
    lines.push_back("not restarted: " +
                    first_text({core::text_member(summary, "error"), core::text_member(summary, "message")},
                               "coordinator did not restart the task"));
    // This line reads the coordinator's reply, not the summary, and appears only when the flag
    // there is true.
    if (reply && core::flag_member(*reply, "requires_whole_process_restart").value_or(false))
        lines.push_back("whole-process restart required: true");
}

void push_confirmation_target(Lines& lines, const core::Json& report) {
    const core::Json* target = core::member(report, "target");
    // The target is shown only when requires_confirmation is true and the target is an object.
    if (core::flag_member(report, "requires_confirmation").value_or(false) && target && target->is_object())
        push_flattened(lines, "target", *target);
}

std::string error_next_line(const std::vector<std::string>& actions) {
    return "error next: " + core::join(actions, "; ");
}

void push_capability_lines(Lines& lines, const core::Json& snapshot) {
    push_nested_string_field(lines, snapshot, "os", "node os");
    push_nested_string_field(lines, snapshot, "arch", "node arch");
    push_joined(lines, "node capabilities: ", ", ", core::text_elements(core::list_member(snapshot, "capabilities")));
}

bool is_local_run_report(const core::Json& report) {
    const core::Json* plan = core::member(report, "plan");
    const core::Json* boundary = core::member(report, "boundary");
    const core::Json* node_report = core::member(report, "node_report");
    // Every member of the shape must be present with the right kind; plan also needs both "entry"
    // and "session".
    return plan && plan->is_object() && core::has_member(*plan, "entry") && core::has_member(*plan, "session") &&
           boundary && boundary->is_object() && node_report && node_report->is_object();
}

std::string task_on_node(const core::Json& event) {
    const auto* task = core::text_member(event, "task");
    const auto* node = core::text_member(event, "node");
    std::string head = task ? *task : std::string();
    // For example, task "fetch" with node "node-a" gives "fetch on node-a", a node alone gives "on
    // node-a", and neither gives an empty head, which push_item drops when there are no details.
    if (node) head += (head.empty() ? "on " : " on ") + *node;
    return head;
}

void push_task_events(Lines& lines, const core::Json* events) {
    // An empty list still gives "task events: (none)".
    if (events && events->is_array()) push_list_block(lines, "task events", *events, push_task_event_item);
}

void push_blocked_action_values(Lines& lines, const core::Json* blocked) {
    if (!blocked || !blocked->is_object()) return;
    push_nested_string_field(lines, *blocked, "action", "blocked action");
    push_nested_string_field(lines, *blocked, "message", "blocked action reason");
    push_nested_string_field(lines, *blocked, "category", "blocked action category");
    // The summary's next actions are joined with "; ", as error_next_line does.
    push_joined(lines, "blocked action next: ", "; ",
                core::text_elements(core::find_pointer(*blocked, "/machine_error/next_actions")));
}

}  // namespace brindlemoor::cli::frontend
