#pragma once
// Report printing: the exit-code scan over the fixed places of a report, the indented JSON
// and readable forms, and checked writes to standard output.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

// A handler's report: a JSON object, printed with its keys in byte order.
using CommandReport = core::Json;

// The places scanned for a machine-error summary whose code becomes the exit status, in order.
const std::vector<std::string>& exit_code_places();
// The places whose machine-error summary the readable text shows as a line, in the same
// order: the exit-code places but for the three request places that are not shown.
const std::vector<std::string>& machine_error_text_places();

// Marks the first summary at the fixed places whose stable_exit_code is a non-zero integer
// in the signed 32-bit range (process_exit_code_applied = true) and returns its code.
std::pair<bool, std::int32_t> apply_command_report_exit_code(core::Json& report);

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
void push_task_placement_reasons(std::vector<std::string>& lines, const core::Json& tasks);
void push_task_locality_failures(std::vector<std::string>& lines, const core::Json& tasks);
void push_source_provider_statuses(std::vector<std::string>& lines, const core::Json& statuses);

// What printing a report amounts to: the text for standard output (ending with one line
// feed) and the exit status the report decided, if any.
struct RenderedReport {
    std::string text;
    std::optional<std::int32_t> exit_status;
};
RenderedReport render_report(core::Json report, bool json);

// Writes all of `text` to standard output; fails with "failed printing to stdout: <reason>".
void write_stdout(std::string_view text);

// Prints the report once (indented JSON with `json`, else the readable text) and returns the
// exit status it decided, 0 when it decided none; only `main` ends the process.
int emit_report(core::Json report, bool json);

// Typed reports are turned into their JSON object by their own `to_report_json` overload.
template <typename T>
concept TypedReport = requires(const T& report) {
    { to_report_json(report) } -> std::convertible_to<core::Json>;
};

template <TypedReport T>
int emit_report(const T& report, bool json) {
    return emit_report(core::Json(to_report_json(report)), json);
}

}  // namespace brindlemoor::cli::frontend
