#pragma once
// The wall clock and the process id as the client reads them: the moment and process that make
// a name unique, request nonces, and the wall clock in seconds.

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlemoor::cli::host {

// What makes a name unique to one moment and one process.
struct ClockAndProcess {
    unsigned __int128 nanoseconds;  // of the wall clock since the Unix epoch; 0 before it
    long pid;
};
ClockAndProcess clock_and_process();

// prefix "-" nanoseconds since the epoch "-" process id (0 nanoseconds before the epoch).
std::string command_nonce(std::string_view prefix);

// The nonce text for a given clock reading and process id.
std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid);

// Whole seconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_timestamp_seconds();

}  // namespace brindlemoor::cli::host
