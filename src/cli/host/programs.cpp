#include "cli/host/programs.hpp"
#include "core/text.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "core/error.hpp"
#include "core/process.hpp"

namespace brindlemoor::cli {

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

std::optional<std::filesystem::path> sibling_binary(std::string_view name) {
    const std::string self = core::current_executable();
    if (self.empty()) return std::nullopt;
    const auto candidate = std::filesystem::path(self).parent_path() / std::string(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
}

std::filesystem::path dap_binary_path() {
    if (const char* configured = std::getenv("BRINDLEMOOR_DAP_BIN")) return std::filesystem::path(configured);
    if (auto sibling = sibling_binary(kDapProgram)) return *sibling;
    throw core::Error("could not locate brindlemoor-debug-dap; set BRINDLEMOOR_DAP_BIN");
}

bool command_available(const std::string& program) {
    core::SpawnOptions options;
    options.argv = {program, "--version"};
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Null;
    options.stderr_mode = core::OutputMode::Null;
    try {
        const auto result = core::run_process(options);
        return result.status.exited || result.status.signaled;
    } catch (const core::SpawnError&) {
        return false;
    }
}

std::optional<std::string> unicode_environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !core::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string path_display_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace brindlemoor::cli
