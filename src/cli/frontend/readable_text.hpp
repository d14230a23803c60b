#pragma once
// The readable text of a report: a title, then one line per fact the report carries, in a
// fixed order of rules, each rule reading the members it knows and skipping the rest; then
// what the command did (the items of its lists, its outcome and the values to act on), which
// the command's own function adds.

#include <string>
#include <string_view>
#include <vector>

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

// The readable text of a report, without a line feed after the last line: the fixed lines,
// then those `readable` adds (none without it). Never fails.
std::string human_report(const core::Json& report, ReadableLines readable = nullptr);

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
// The os, arch and capabilities of a machine's capability snapshot.
void push_capability_lines(std::vector<std::string>& lines, const core::Json& snapshot);

}  // namespace brindlemoor::cli::frontend
