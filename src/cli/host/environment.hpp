#pragma once
// What the client reads of its environment as text: variables that must be valid UTF-8, and
// paths shown to a person.

#include <filesystem>
#include <optional>
#include <string>

namespace brindlemoor::cli::host {

// The value of an environment variable that is set and valid UTF-8; a value of other bytes
// counts as unset. The empty text is a value.
std::optional<std::string> unicode_environment_variable(const char* name);

// A path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace brindlemoor::cli::host
