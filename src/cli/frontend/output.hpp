#pragma once
// Report printing: the exit-status scan over the machine-error places of a report, the choice
// between the indented JSON and the readable text, and checked writes to standard output.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

// A handler's report: a JSON object, printed with its keys in byte order.
using CommandReport = core::Json;

// Marks the first summary at the places of machine_error_places() whose stable_exit_code is a
// non-zero integer in the signed 32-bit range (process_exit_code_applied = true) and returns
// its code.
std::pair<bool, std::int32_t> apply_command_report_exit_code(core::Json& report);

// What printing a report amounts to: the text for standard output (ending with one line
// feed) and the exit status the report decided, if any. The readable text ends with the lines
// of `readable`, the command's own.
struct RenderedReport {
    std::string text;
    std::optional<std::int32_t> exit_status;
};
RenderedReport render_report(core::Json report, bool json, ReadableLines readable = nullptr);

// Writes all of `text` to standard output; fails with "failed printing to stdout: <reason>".
void write_stdout(std::string_view text);

// Prints the report once (indented JSON with `json`, else the readable text with the lines of
// `readable`) and returns the exit status it decided, 0 when it decided none; `main` ends the
// process with it.
int emit_report(core::Json report, bool json, ReadableLines readable = nullptr);

// Typed reports are turned into their JSON object by their own `to_report_json` overload.
template <typename T>
concept TypedReport = requires(const T& report) {
    { to_report_json(report) } -> std::convertible_to<core::Json>;
};

template <TypedReport T>
int emit_report(const T& report, bool json, ReadableLines readable = nullptr) {
    return emit_report(core::Json(to_report_json(report)), json, readable);
}

}  // namespace brindlemoor::cli::frontend
