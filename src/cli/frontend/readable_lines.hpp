#pragma once
// The words a command's added lines are written with. After the fixed lines of its report each
// command adds what it did, in a function of its own beside its handler; these builders are
// what those functions share with each other and with the fixed lines, and know no command.
// Conventions: a list is a "<noun>:" heading and one line per item indented by two spaces
// (content under an item by four), or the single line "<noun>: (none)"; a value to act on is
// "<label>: <value>"; an outcome says what happened or did not ("revoked", "not revoked:
// <reason>").

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

using Lines = std::vector<std::string>;

// What a command adds to the readable text of its report after the fixed lines; each line is
// made safe for the terminal afterwards, and equal lines in a row stay two lines.
using ReadableLines = void (*)(Lines& lines, const core::Json& report);

// How a read without a coordinator finds one.
inline constexpr std::string_view kGiveCoordinatorOrSignIn =
    "give --coordinator, or sign in: brindlemoor login or brindlemoor auth connect-self-hosted";
inline constexpr std::string_view kGiveCoordinator = "give --coordinator";

// "no coordinator: nothing was asked (<how>)": a read without a coordinator asked nothing, and
// its empty lists are no answer.
void push_nothing_asked(Lines& lines, std::string_view how);

// "<prefix><parts joined>", nothing for no parts.
void push_joined(Lines& lines, std::string_view prefix, std::string_view separator,
                 const std::vector<std::string>& parts);
// "<label>: <text>" for a text member of the object; nothing for a member of another kind.
void push_nested_string_field(Lines& lines, const core::Json& object, std::string_view key, std::string_view label);

// A text as it is, a flag, a number; nothing for null, an object or a list.
std::optional<std::string> scalar_text(const core::Json& value);

// The item "<head>: <detail>, <detail>" (either part left out when empty) indented as a list
// item, nothing when its text is empty.
void push_item(Lines& lines, const std::string& head, const std::vector<std::string>& details);
// Every line of a text (a last line feed ends the last line) indented.
void push_indented_text(Lines& lines, std::string_view text, std::string_view indent);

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
std::string first_text(std::initializer_list<const std::string*> texts, std::string_view fallback);
// The text at a JSON pointer, or null.
const std::string* text_at(const core::Json& report, std::string_view pointer);
// Seconds since the epoch as a UTC time, or as the number when beyond the year 9999.
std::string utc_text(std::uint64_t seconds);

// "<done>" or "not <done>: <reason>", by a flag of the report.
void push_done_or_not(Lines& lines, std::optional<bool> done, std::string_view word, std::string detail,
                      std::string reason);

// A refusal report with its own message (a sign-in refused under --non-interactive): "error: ".
void push_refusal_message(Lines& lines, const core::Json& report);
// A refused request's summary reads as a refused run start does: the coordinator's word.
void push_refusal_error(Lines& lines, const core::Json& summary);
// A restart request's summary: "restarted", or why not; `reply` is the coordinator's own, whose
// word it is whether a whole-process restart is needed.
void push_restart_outcome(Lines& lines, const core::Json& summary, const core::Json* reply);

// The block of the summary at `pointer`, an added place of machine_error_places(), left out
// when it equals a block shown before it, at a fixed place or an earlier added one: a refused
// link carries the same refusal under `download_session` and under the local write.
void push_added_machine_error_block(Lines& lines, const core::Json& report, std::string_view pointer);

// What a refused destructive command would have acted on: its target, one "target <key
// words>: <value>" line per scalar member, nested objects flattened into longer labels, lists
// as their text elements, null members left out.
void push_confirmation_target(Lines& lines, const core::Json& report);

// "error next: " and a summary's next actions joined, as the machine-error block shows them.
std::string error_next_line(const std::vector<std::string>& actions);

// The os, arch and capabilities of a machine's capability snapshot.
void push_capability_lines(Lines& lines, const core::Json& snapshot);

// The local run report: {boundary, node_report, plan}, its plan naming the entry and session.
// It has no `command`: its title and the run's lines know it by this shape.
bool is_local_run_report(const core::Json& report);

// "fetch on node-a".
std::string task_on_node(const core::Json& event);
// The "task events:" block of a list of task events (nothing when `events` is no list): each
// its task, node and end, and for a failure or cancellation the reason a task summary reads
// (the redacted standard error tail first), its further lines under the item.
void push_task_events(Lines& lines, const core::Json* events);

// The action that is blocked next (nothing when `blocked` is no object): what, why, its
// category and what to do.
void push_blocked_action_values(Lines& lines, const core::Json* blocked);

}  // namespace brindlemoor::cli::frontend
