#include "cli/host/clock.hpp"

#include <chrono>

#include "core/unique_id.hpp"

namespace brindlemoor::cli::host {

std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid) {
    return core::unique_id(prefix, {nanoseconds, pid});
}

std::string command_nonce(std::string_view prefix) {
    const core::ClockAndProcess now = core::clock_and_process();
    return nonce_text(prefix, now.nanoseconds, now.pid);
}

std::uint64_t unix_timestamp_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brindlemoor::cli::host
