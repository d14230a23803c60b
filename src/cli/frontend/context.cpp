/*
 * Finds the process's working directory and, once per context, reads the session and project link
 * stored there when a handler first asks for them.
 */
#include "cli/frontend/context.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace brindlemoor::cli::frontend {

std::filesystem::path working_directory() {
    std::string buffer(256, '\0');
    // The buffer starts at 256 bytes and doubles on ERANGE; any other error throws.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw core::SystemError(errno);
        buffer.resize(buffer.size() * 2);
    }
    // Trims the NUL padding left past the path's end.
    buffer.resize(std::strlen(buffer.c_str()));
    return std::filesystem::path(buffer);
}

const std::filesystem::path& CommandContext::directory() const {
    if (!directory_) directory_ = working_directory();
    return *directory_;
}

const std::optional<state::StoredCliSession>& CommandContext::stored_session() const {
    if (!session_.read) {
        session_.value = state::read_cli_session(directory());
        // Set only after a successful read, so a throw leaves it unset and the next call reads
        // again.
        session_.read = true;
    }
    return session_.value;
}

const std::optional<state::ProjectConfig>& CommandContext::project_link() const {
    if (!link_.read) {
        link_.value = state::read_project_config(directory());
        link_.read = true;
    }
    return link_.value;
}

}  // namespace brindlemoor::cli::frontend
