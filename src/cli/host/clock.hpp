#pragma once
// Values that need only uniqueness or a coarse time: request nonces and the wall clock in
// seconds.

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlemoor::cli::host {

// prefix "-" nanoseconds since the epoch "-" process id (0 nanoseconds before the epoch).
std::string command_nonce(std::string_view prefix);

// The nonce text for a given clock reading and process id.
std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid);

// Whole seconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_timestamp_seconds();

}  // namespace brindlemoor::cli::host
