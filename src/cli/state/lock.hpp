#pragma once
// The rule that keeps the commands changing one directory's `.brindlemoor` apart: each takes
// the advisory lock of the lock file in it for its read-decide-write steps (sign-in, connect,
// logout, project init and select, a new node credential), so that none acts on what another
// has replaced meanwhile. Commands that only read take no lock: every file is published whole.

#include <filesystem>
#include <string_view>

#include "core/files.hpp"

namespace brindlemoor::cli::state {

inline constexpr std::string_view kLockFileName = "state.lock";

// Held for the value's lifetime; the system drops it when the process ends, however it ends.
// One process takes it once: a second StateLock of the same directory in the same process waits
// for ever.
class StateLock {
public:
    // Waits for the lock of the open `.brindlemoor` descriptor `state_dir`, which the caller has
    // opened without following a link, of the working directory `directory`. The lock file is
    // made there when absent and never written. Fails with "failed to lock {lock file}" and the
    // system's error as cause (a symbolic link planted at the lock file's name is not followed:
    // "Too many levels of symbolic links").
    StateLock(core::OwnedDescriptor state_dir, std::filesystem::path directory);
    StateLock(StateLock&&) noexcept = default;
    StateLock& operator=(StateLock&&) = delete;
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // The working directory whose `.brindlemoor` is locked.
    const std::filesystem::path& directory() const noexcept { return directory_; }
    // `.brindlemoor`, opened without following a link: every file of ours there is reached
    // through it.
    int state_dir() const noexcept { return state_dir_.get(); }

private:
    std::filesystem::path directory_;
    core::OwnedDescriptor state_dir_;
    core::FileLock lock_;
};

// `.brindlemoor` of `directory` made when absent, opened without following a link and locked.
// `file` is what the command is about to store there, for the refusal of a `.brindlemoor` that
// is a symbolic link: "refusing to store {file} through symbolic-link directory {path}"; a
// directory that cannot be made fails with "failed to create {path}".
StateLock lock_state_directory(const std::filesystem::path& directory, std::string_view file);

}  // namespace brindlemoor::cli::state
