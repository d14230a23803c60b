#pragma once
// What every command group is handed: the working directory, the stored session and the
// project link (each read at most once, when a handler first asks for it, so every command
// keeps the order of its reads and of their failures), and the overload set for `std::visit`.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/state/config.hpp"

namespace brindlemoor::cli::frontend {

template <typename... F>
struct overloaded : F... {
    using F::operator()...;
};
template <typename... F>
overloaded(F...) -> overloaded<F...>;

// The process's current directory; fails with the system's error text alone.
std::filesystem::path working_directory();

class CommandContext {
public:
    // The working directory is looked up on first use.
    CommandContext() = default;
    // A context for a known directory (tests, and commands whose state lives elsewhere).
    CommandContext(std::filesystem::path directory) : directory_(std::move(directory)) {}  // NOLINT: implicit by design

    const std::filesystem::path& directory() const;
    // `session.json` and `project.json` of the directory; none when the file is missing. A
    // failed read fails this call and every later one alike.
    const std::optional<state::StoredCliSession>& stored_session() const;
    const std::optional<state::ProjectConfig>& project_link() const;

private:
    template <typename T>
    struct Lazy {
        bool read = false;
        std::optional<T> value;
    };
    mutable std::optional<std::filesystem::path> directory_;
    mutable Lazy<state::StoredCliSession> session_;
    mutable Lazy<state::ProjectConfig> link_;
};

}  // namespace brindlemoor::cli::frontend
