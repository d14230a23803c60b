#pragma once
// The process's current directory.

#include <filesystem>

namespace brindlemoor::cli::host {

// Fails with the system's error text alone.
std::filesystem::path working_directory();

}  // namespace brindlemoor::cli::host
