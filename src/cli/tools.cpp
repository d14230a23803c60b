/*
 * Small process helpers: nonces made from wall-clock nanoseconds and the process id, Unix seconds,
 * a binary looked for beside the running executable, a probe of whether a program can run, and
 * bytes rendered as UTF-8. The UTF-8 rendering walks the input with utf8_prefix, copying each
 * whole character and writing U+FFFD for each broken stretch.
 */
#include "cli/tools.hpp"

#include <chrono>
#include <system_error>

#include <unistd.h>

#include "core/process.hpp"

namespace brindlemoor {

namespace {

unsigned __int128 nanoseconds_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock before the epoch gives 0, so the unsigned cast never sees a negative count.
    if (nanos <= 0) return 0;
    return static_cast<unsigned __int128>(nanos);
}

std::string decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value > 0) {
        // Digits are prepended because the loop peels the least significant one first: 305 yields
        // 5, then 0, then 3.
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

// Length of the longest prefix of `bytes` that starts a well-formed sequence (0 when the
// first byte cannot start one), and whether that prefix is a whole character.
std::pair<size_t, bool> utf8_prefix(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    size_t need;
    // Only the second byte has a narrowed range: E0 needs A0..BF (no overlong forms), ED needs
    // 80..9F (no surrogates), F0 needs 90..BF and F4 needs 80..8F, as UTF-8 requires.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return {1, true};
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, false};
    }
    size_t got = 1;
    while (got < need && got < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[got]);
        const unsigned char low = got == 1 ? lo : 0x80;
        const unsigned char high = got == 1 ? hi : 0xBF;
        if (b < low || b > high) break;
        ++got;
    }
    // A broken sequence returns the bytes that were valid so far with false: for E2 82 41, got
    // stops at 2.
    return {got, got == need};
}

}  // namespace

std::string nonce_text(std::string_view prefix, unsigned __int128 nanoseconds, long pid) {
    // For prefix p, 42 nanoseconds and pid 7 the text is p-42-7.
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
    const std::string self = process::current_executable();
    if (self.empty()) return std::nullopt;
    const auto candidate = std::filesystem::path(self).parent_path() / std::string(name);
    std::error_code ec;
    // The error_code overload keeps a failed stat from throwing; any error reads as not found.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
}

bool command_available(const std::string& program) {
    process::SpawnOptions options;
    options.argv = {program, "--version"};
    options.stdin_mode = process::StdinMode::Inherit;
    options.stdout_mode = process::OutputMode::Null;
    options.stderr_mode = process::OutputMode::Null;
    try {
        const auto result = process::run(options);
        // A run that exited with any code or was killed by a signal counts as available; a
        // SpawnError from process::run gives false.
        return result.status.exited || result.status.signaled;
    } catch (const process::SpawnError&) {
        return false;
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [length, whole] = utf8_prefix(bytes);
        if (whole) {
            out.append(bytes.substr(0, length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        // A byte that starts no sequence is skipped alone; a broken sequence's valid prefix
        // becomes one U+FFFD, so C3 41 gives U+FFFD then A.
        bytes.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

std::string path_display_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace brindlemoor
