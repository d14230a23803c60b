/*
 * Reads environment variables with getenv in three ways: presence alone, the raw bytes, and a
 * value rejected as unset unless valid UTF-8. Paths for display are converted lossily from their
 * native form.
 */
#include "cli/host/environment.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace brindlemoor::cli::host {

bool environment_variable_set(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> raw_environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> unicode_environment_variable(const char* name) {
    std::optional<std::string> value = raw_environment_variable(name);
    if (value && !core::valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string path_display_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace brindlemoor::cli::host
