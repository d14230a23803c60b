/*
 * Adds the node commands' own lines to a report's readable text, reading only the JSON report and
 * skipping any member that is missing or of the wrong kind. Each public renderer is a thin entry
 * over the private helpers: attach shows the two coordinator replies, the offered capabilities and
 * any unrecognized --cap values; list and status share the descriptor helper; enroll shows the
 * grant and its expiry; revoke shows the outcome and then the confirmation target. Lines are only
 * appended to the given list, in the order the calls are made.
 */
#include "cli/commands/node/readable.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "cli/frontend/readable_lines.hpp"
#include "core/capability.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::node {

using frontend::Lines;

namespace {

// A reply's type, its online flag and its message: "heartbeat_accepted (online)".
void push_reply_outcome(Lines& lines, const core::Json& report, std::string_view key, std::string_view label) {
    // A missing or non-object reply adds no line, so callers can ask for both replies without
    // checking first.
    const core::Json* reply = core::member(report, key);
    if (!reply || !reply->is_object()) return;
    std::string text = frontend::first_text({core::text_member(*reply, "type")}, "no reply type");
    // The suffix is added only when the flag is present; an absent flag adds neither word. E.g.
    // type heartbeat_accepted, online true and message "ok" give "heartbeat: heartbeat_accepted
    // (online): ok".
    if (auto online = core::flag_member(*reply, "online")) text += *online ? " (online)" : " (offline)";
    if (const auto* message = core::text_member(*reply, "message")) text += ": " + *message;
    lines.push_back(std::string(label) + ": " + text);
}

// `--cap` values that named no capability: the fixed overrides line lists them among the
// others as given, so say which were passed over and what the option takes.
void push_unrecognized_capability_overrides(Lines& lines, const core::Json& report) {
    // The detection is looked for under /plan/detection first, then as a top-level member, so both
    // report shapes are read; with neither, nothing is added.
    const core::Json* detection = core::find_pointer(report, "/plan/detection");
    if (!detection) detection = core::member(report, "detection");
    if (!detection) return;
    const auto unrecognized = core::text_elements(core::list_member(*detection, "unrecognized_capability_overrides"));
    // An empty list adds no line at all.
    if (unrecognized.empty()) return;
    std::vector<std::string> names;
    // The hint is built from every capability in kAllCapabilities order, so it follows that table.
    // E.g. --cap foo gives "unrecognized capability overrides: foo; --cap takes network, ..." with
    // the remaining names after it.
    for (const auto capability : core::kAllCapabilities) names.emplace_back(core::capability_option_name(capability));
    lines.push_back("unrecognized capability overrides: " + core::join(unrecognized, ", ") + "; --cap takes " +
                    core::join(names, ", "));
}

// Without a coordinator `node list` and `node status` show this machine's detected capabilities,
// else the descriptors the coordinator listed.
void push_descriptor_lines(Lines& lines, const core::Json& report) {
    const auto* status = core::text_member(report, "status");
    const core::Json* snapshot = core::member(report, "capabilities");
    // The local snapshot lines need status to be exactly local_capability_snapshot and an object
    // snapshot; the descriptors below are looked for independently of this.
    if (status && *status == "local_capability_snapshot" && snapshot && snapshot->is_object())
        frontend::push_capability_lines(lines, *snapshot);
    const core::Json* nodes = core::find_pointer(report, "/response/descriptors");
    if (!nodes || !nodes->is_array()) return;
    // Non-object entries are skipped; an entry without an online flag is listed with no details,
    // and one without a node name is shown with empty text.
    frontend::push_list_block(lines, "nodes", *nodes, [](Lines& items, const core::Json& node) {
        if (!node.is_object()) return;
        std::vector<std::string> details;
        if (auto online = core::flag_member(node, "online")) details.push_back(*online ? "online" : "offline");
        frontend::push_item(items, frontend::first_text({core::text_member(node, "node")}, ""), details);
    });
}

}  // namespace

// The replies to the attach's heartbeat and capability report; for the plan, the capabilities
// the node offers (its os and arch stand among the fixed detection lines).
void node_attach_readable(Lines& lines, const core::Json& report) {
    push_reply_outcome(lines, report, "heartbeat_response", "heartbeat");
    push_reply_outcome(lines, report, "capability_response", "capability report");
    // The capability line needs both a capabilities object and a top-level node member.
    if (const core::Json* snapshot = core::member(report, "capabilities");
        snapshot && snapshot->is_object() && core::has_member(report, "node"))
        frontend::push_joined(lines, "node capabilities: ", ", ",
                              core::text_elements(core::list_member(*snapshot, "capabilities")));
    // Called last so the unrecognized overrides follow the capability line.
    push_unrecognized_capability_overrides(lines, report);
}

void node_enroll_readable(Lines& lines, const core::Json& report) {
    const core::Json* grant = core::member(report, "enrollment_grant");
    // Without a grant object nothing is added, the expiry included.
    if (!grant || !grant->is_object()) return;
    frontend::push_nested_string_field(lines, *grant, "grant", "enrollment grant");
    // The expiry line appears only when the count member is present, and is shown as UTC text.
    if (auto expires = core::count_member(*grant, "expires_at_epoch_seconds"))
        lines.push_back("grant expires: " + frontend::utc_text(*expires));
}

void node_list_readable(Lines& lines, const core::Json& report) { push_descriptor_lines(lines, report); }

void node_status_readable(Lines& lines, const core::Json& report) { push_descriptor_lines(lines, report); }

void node_revoke_readable(Lines& lines, const core::Json& report) {
    // The outcome block is skipped when credential_revoked is absent; a present flag, true or
    // false, is passed on with the removals and a reason taken from /response/message or else the
    // fixed sentence.
    if (auto revoked = core::flag_member(report, "credential_revoked")) {
        std::vector<std::string> removed;
        // An absent descriptor_removed counts as false; e.g. true with 3 queued gives "descriptor
        // removed, 3 queued assignments removed".
        if (core::flag_member(report, "descriptor_removed").value_or(false)) removed.push_back("descriptor removed");
        if (auto queued = core::count_member(report, "queued_assignments_removed"))
            removed.push_back(std::to_string(*queued) + " queued assignments removed");
        frontend::push_done_or_not(lines, revoked, "revoked", core::join(removed, ", "),
                                   frontend::first_text({frontend::text_at(report, "/response/message")},
                                                        "coordinator did not revoke the node credential"));
    }
    // Pushed whether or not the outcome block ran.
    frontend::push_confirmation_target(lines, report);
}

}  // namespace brindlemoor::cli::commands::node
