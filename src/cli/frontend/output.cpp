/*
 * Turns a handler's JSON report into the text the process prints and the status it exits with.
 * render_report scans the report's machine-error places for an exit code before rendering, because
 * the scan writes a mark into the chosen summary that the printed JSON then shows. emit_report
 * writes the rendered text through write_stdout, which throws on a failed write, and returns the
 * status.
 */
#include "cli/frontend/output.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "cli/frontend/machine_error_places.hpp"
#include "cli/frontend/readable_text.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::frontend {

std::pair<bool, std::int32_t> apply_command_report_exit_code(core::Json& report) {
    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    // Places are tried in table order, and the first usable code wins. A summary that is missing,
    // is not an object, lacks the key, holds no integer, lies outside the int32 range or is zero
    // is skipped, so a later place can still decide. For example, 4294967296 at /machine_error is
    // passed over, and a 3 at /run_start/machine_error becomes the status.
    for (const auto& place : machine_error_places()) {
        core::Json* summary = core::resolve_pointer(report, place.pointer);
        if (!summary || !summary->is_object()) continue;
        auto it = summary->find("stable_exit_code");
        if (it == summary->end()) continue;
        std::int64_t code;
        if (it->is_number_unsigned()) {
            const auto value = it->get<std::uint64_t>();
            // Unsigned values are compared as uint64, so a value above the int32 maximum is
            // skipped before any conversion could wrap it.
            if (value > static_cast<std::uint64_t>(highest)) continue;
            code = static_cast<std::int64_t>(value);
        } else if (it->is_number_integer()) {
            code = it->get<std::int64_t>();
            if (code < lowest || code > highest) continue;
        } else {
            continue;
        }
        // A code of 0 would read as success, so it never decides the status.
        if (code == 0) continue;
        (*summary)["process_exit_code_applied"] = true;
        return {true, static_cast<std::int32_t>(code)};
    }
    return {false, 0};
}

RenderedReport render_report(core::Json report, bool json, ReadableLines readable) {
    RenderedReport rendered;
    const auto [applies, status] = apply_command_report_exit_code(report);
    if (applies) rendered.exit_status = status;
    // JSON escapes control characters itself; the readable text shows them escaped too.
    rendered.text =
        (json ? core::to_pretty_json(report) : core::terminal_safe_text(human_report(report, readable))) + "\n";
    return rendered;
}

void write_stdout(std::string_view text) {
    // kNothingWritten is told apart from an errno value, so its message does not go through
    // strerror.
    const int error = core::write_all(STDOUT_FILENO, text);
    if (error == core::kNothingWritten) throw core::Error("failed printing to stdout: nothing was written");
    if (error != 0) throw core::Error(std::string("failed printing to stdout: ") + std::strerror(error));
}

int emit_report(core::Json report, bool json, ReadableLines readable) {
    RenderedReport rendered = render_report(std::move(report), json, readable);
    write_stdout(rendered.text);
    return rendered.exit_status.value_or(0);
}

}  // namespace brindlemoor::cli::frontend
