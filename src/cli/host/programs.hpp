#pragma once
// The programs the client starts beside itself: those installed next to the running client,
// the debug adapter's location, and whether a program can be started at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindlemoor::cli::host {

// The program `name` in the directory of the running executable (symbolic links of the
// executable resolved), when it is an existing regular file (links followed).
std::optional<std::filesystem::path> sibling_binary(std::string_view name);

inline constexpr const char* kDapProgram = "brindlemoor-debug-dap";

// BRINDLEMOOR_DAP_BIN when set (as given, unchecked), else the adapter beside the running
// client. Never a program from the working directory: an editor starts `dap` in whatever
// folder is open, and that folder's contents are not ours to run.
std::filesystem::path dap_binary_path();

// True when `program --version` could be started and waited for, whatever it printed or
// exited with. A name without a slash is looked up on PATH.
bool command_available(const std::string& program);

}  // namespace brindlemoor::cli::host
