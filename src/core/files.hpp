#pragma once
// Reading a whole file with plain system calls; callers turn the error number into their own
// failure text, since each file kind words its failure differently.

#include <filesystem>
#include <string>

namespace brindlemoor::files {

// Appends the file's bytes to `out`. Returns 0, or the errno of the failed open or read.
int read_whole(const std::filesystem::path& path, std::string& out);

}  // namespace brindlemoor::files
