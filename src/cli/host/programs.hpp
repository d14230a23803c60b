#pragma once
// Small tools several commands share: request nonces, the wall clock in seconds, programs
// installed beside the running client, the debug adapter's location, and whether a program
// can be started at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindlemoor::cli {

// prefix "-" nanoseconds since the epoch "-" process id (0 nanoseconds before the epoch).
std::string command_nonce(std::string_view prefix);

// The nonce text for a given clock reading and process id.
std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid);

// Whole seconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_timestamp_seconds();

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

// The value of an environment variable that is set and valid UTF-8; a value of other bytes
// counts as unset. The empty text is a value.
std::optional<std::string> unicode_environment_variable(const char* name);

// A path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace brindlemoor::cli
