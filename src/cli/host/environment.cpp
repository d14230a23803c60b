#include "cli/host/environment.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace brindlemoor::cli::host {

std::optional<std::string> unicode_environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !core::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string path_display_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace brindlemoor::cli::host
