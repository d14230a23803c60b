#pragma once
// What every command group is handed: the working directory, the stored session and the
// project link, each read at most once, when a handler first asks for it, so every command
// keeps the order of its reads and of their failures.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/state/config.hpp"

namespace brindlemoor::cli::state {

class CommandContext {
public:
    // The working directory is looked up on first use.
    CommandContext() = default;
    // A context for a known directory (tests, and commands whose state lives elsewhere).
    CommandContext(std::filesystem::path directory) : directory_(std::move(directory)) {}  // NOLINT: implicit by design

    const std::filesystem::path& directory() const;
    // `session.json` and `project.json` of the directory; none when the file is missing. A
    // failed read fails this call and every later one alike.
    const std::optional<StoredCliSession>& stored_session() const;
    const std::optional<ProjectConfig>& project_link() const;

private:
    template <typename T>
    struct Lazy {
        bool read = false;
        std::optional<T> value;
    };
    mutable std::optional<std::filesystem::path> directory_;
    mutable Lazy<StoredCliSession> session_;
    mutable Lazy<ProjectConfig> link_;
};

}  // namespace brindlemoor::cli::state
