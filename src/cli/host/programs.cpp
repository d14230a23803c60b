/*
 * Finds the programs the client runs beside itself and checks whether a command can be started.
 * The adapter's path comes from an environment variable first. Failing that, sibling_binary looks
 * in the running executable's directory, and if both fail the lookup throws an error naming that
 * variable. command_available spawns a throwaway `--version` run with its output discarded.
 */
#include "cli/host/programs.hpp"

#include <system_error>

#include "cli/host/environment.hpp"
#include "core/error.hpp"
#include "core/process.hpp"

namespace brindlemoor::cli::host {

std::optional<std::filesystem::path> sibling_binary(std::string_view name) {
    const std::string self = core::current_executable();
    // An empty name gives no directory to search, so no sibling is reported.
    if (self.empty()) return std::nullopt;
    const auto candidate = std::filesystem::path(self).parent_path() / std::string(name);
    std::error_code ec;
    // The error_code overload keeps a stat failure, such as a missing file or a denied permission,
    // from throwing; it simply counts as no file.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
}

std::filesystem::path dap_binary_path() {
    if (std::optional<std::string> configured = raw_environment_variable(kDapBinVariable))
        return std::filesystem::path(std::move(*configured));
    if (auto sibling = sibling_binary(kDapProgram)) return *sibling;
    throw core::Error(std::string("could not locate brindlemoor-debug-dap; set ") + kDapBinVariable);
}

bool command_available(const std::string& program) {
    core::SpawnOptions options;
    options.argv = {program, "--version"};
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Null;
    options.stderr_mode = core::OutputMode::Null;
    // A probe that hangs ends with the client, and so does what it started.
    options.own_process_group = true;
    options.forward_termination_signal = true;
    try {
        const auto result = core::run_process(options);
        // Either a normal exit or death by a signal means the program was started and reaped; only
        // a SpawnError counts as unavailable.
        return result.status.exited || result.status.signaled;
    } catch (const core::SpawnError&) {
        return false;
    }
}

}  // namespace brindlemoor::cli::host
