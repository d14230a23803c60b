/*
 * Returns the current directory by calling getcwd with a buffer that doubles until the path fits.
 */
#include "cli/host/working_directory.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace brindlemoor::cli::host {

std::filesystem::path working_directory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw core::SystemError(errno);
        buffer.resize(buffer.size() * 2);
    }
    // The buffer's tail is zero bytes; trimming at the first one keeps them out of the path.
    buffer.resize(std::strlen(buffer.c_str()));
    return std::filesystem::path(buffer);
}

}  // namespace brindlemoor::cli::host
