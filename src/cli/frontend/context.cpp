#include "cli/frontend/context.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace brindlemoor::cli {

std::filesystem::path working_directory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw core::SystemError(errno);
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return std::filesystem::path(buffer);
}

std::optional<StoredCliSession> stored_session() { return read_cli_session(working_directory()); }

}  // namespace brindlemoor::cli
