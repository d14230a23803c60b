#pragma once
// The readable text of a report: a title, then one line per fact the report carries, in a
// fixed order of rules, each rule reading the members it knows and skipping the rest; then
// what the command did: the items of its lists, its outcome and the values to act on.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

// The places whose machine-error summary gives its block of lines among the fixed lines, in the
// order of the exit-code places: all of them but the three request places, which give no lines,
// and the two the client added (local download, abort), whose blocks come with its own lines.
const std::vector<std::string>& machine_error_text_places();

// The readable text of a report, without a line feed after the last line. Never fails.
std::string human_report(const core::Json& report);

// One-line JSON with keys in byte order, or "<unprintable>".
std::string compact_json(const core::Json& value);

// Line builders of the readable text; each extends `lines` in place.
void push_string_field(std::vector<std::string>& lines, const core::Json& report, std::string_view key,
                       std::string_view label);
void push_nested_string_field(std::vector<std::string>& lines, const core::Json& object, std::string_view key,
                              std::string_view label);
void push_cli_diagnostics(std::vector<std::string>& lines, const core::Json& diagnostics);
void push_machine_error_line(std::vector<std::string>& lines, const core::Json* summary);
// "error next: " and a summary's next actions joined, as the machine-error block shows them.
std::string error_next_line(const std::vector<std::string>& actions);
void push_task_placement_reasons(std::vector<std::string>& lines, const core::Json& tasks);
void push_task_locality_failures(std::vector<std::string>& lines, const core::Json& tasks);
void push_source_provider_statuses(std::vector<std::string>& lines, const core::Json& statuses);

}  // namespace brindlemoor::cli::frontend
