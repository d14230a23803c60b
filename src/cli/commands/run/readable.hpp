#pragma once
// What `run` adds to the readable text of its report, after the fixed lines, and the lines a
// failed local run adds after its error line, built by the same rules.

#include <optional>
#include <string>

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

void run_readable(frontend::Lines& lines, const core::Json& report);

// How the main of a local run ended, from the `join` object of the completion reply:
// "main: completed", with " (status N)" for a non-zero status, or for any other state
// "main: STATE: REASON", the reason a task summary gives: `reason` when it is text (the main's
// own task event's), else the join's read by the same rule. None without a state, or without
// a reason for a state that is neither an end by failure nor a cancellation.
std::optional<std::string> local_main_line(const core::Json& join, const core::Json& reason = nullptr);

// "error: MESSAGE" for a run report whose start was refused: the start's own message, else that
// of its summary. None for a start without a summary.
std::optional<std::string> start_refusal_line(const core::Json& run);

}  // namespace brindlemoor::cli::commands::run
