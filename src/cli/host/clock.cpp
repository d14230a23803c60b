#include "cli/host/clock.hpp"

#include <chrono>

#include <unistd.h>

namespace brindlemoor::cli::host {

namespace {

unsigned __int128 nanoseconds_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (nanos <= 0) return 0;
    return static_cast<unsigned __int128>(nanos);
}

std::string decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

}  // namespace

std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid) {
    return std::string(prefix) + "-" + decimal(nanoseconds) + "-" + std::to_string(pid);
}

std::string command_nonce(std::string_view prefix) {
    return nonce_text(prefix, nanoseconds_since_epoch(), static_cast<long>(::getpid()));
}

std::uint64_t unix_timestamp_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brindlemoor::cli::host
