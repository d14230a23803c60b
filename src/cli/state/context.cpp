/*
 * Caches each of CommandContext's lookups in its mutable members on first call, so const handlers
 * share one read; both files are read from directory().
 */
#include "cli/state/context.hpp"

#include "cli/host/working_directory.hpp"

namespace brindlemoor::cli::state {

const std::filesystem::path& CommandContext::directory() const {
    if (!directory_) directory_ = host::working_directory();
    return *directory_;
}

const std::optional<StoredCliSession>& CommandContext::stored_session() const {
    if (!session_.read) {
        // The flag is set only after the read returns, so a throwing read leaves it unset and the
        // next call reads again.
        session_.value = read_cli_session(directory());
        session_.read = true;
    }
    return session_.value;
}

const std::optional<ProjectConfig>& CommandContext::project_link() const {
    if (!link_.read) {
        link_.value = read_project_config(directory());
        link_.read = true;
    }
    return link_.value;
}

}  // namespace brindlemoor::cli::state
