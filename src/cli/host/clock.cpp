/*
 * Reads the wall clock in nanoseconds and the process id, clamping a reading before the epoch to
 * 0, and hands both to core::unique_id to make nonces. Whole seconds are clamped the same way.
 */
#include "cli/host/clock.hpp"

#include <chrono>

#include <unistd.h>

#include "core/unique_id.hpp"

namespace brindlemoor::cli::host {

ClockAndProcess clock_and_process() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // The 128-bit field holds any non-negative count; the clamp keeps a negative count from
    // wrapping.
    return {nanoseconds <= 0 ? 0 : static_cast<unsigned __int128>(nanoseconds), static_cast<long>(::getpid())};
}

std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid) {
    return core::unique_id(prefix, {nanoseconds, pid});
}

std::string command_nonce(std::string_view prefix) {
    const ClockAndProcess now = clock_and_process();
    return nonce_text(prefix, now.nanoseconds, now.pid);
}

std::uint64_t unix_timestamp_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brindlemoor::cli::host
