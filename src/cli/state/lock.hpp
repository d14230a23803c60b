#pragma once
// The rule that keeps the commands changing one directory's `.brindlemoor` apart: each takes
// the advisory lock of the lock file in it for its read-decide-write steps (sign-in, connect,
// logout, project init and select, a new node credential), so that none acts on what another
// has replaced meanwhile. Commands that only read take no lock: every file is published whole.
// A command that cannot have the lock fails before it asks a coordinator anything. One that must
// wait for it says so on standard error, once: "waiting for another brindlemoor command to
// release {lock file}".

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace brindlemoor::cli::state {

inline constexpr std::string_view kLockFileName = "state.lock";

class PendingStateLock;

// Held for the value's lifetime; the system drops it when the process ends, however it ends.
// One process takes it once: a second StateLock of the same directory in the same process waits
// for ever. Whoever holds it first removes every temporary file that a writer of the state files
// left (`.session.json.tmp-*`, `.project.json.tmp-*`, `nodes/.HEX.json.tmp-*`): every such
// writer holds the lock while its temporary file has a name, so none of them is still being
// written, whatever process id its name holds (a writer in another pid namespace too).
class StateLock {
public:
    // Waits for the lock of the open `.brindlemoor` descriptor `state_dir`, which the caller has
    // opened without following a link, of the working directory `directory`. The lock file is
    // made there when absent and never written. Fails with "failed to lock {lock file}" and the
    // system's error as cause (a symbolic link planted at the lock file's name is not followed:
    // "Too many levels of symbolic links"; anything else but a regular file: "not a regular
    // file").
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
    friend class PendingStateLock;
    // With the lock taken.
    StateLock(std::filesystem::path directory, core::OwnedDescriptor state_dir, core::FileLock lock);

    std::filesystem::path directory_;
    core::OwnedDescriptor state_dir_;
    core::FileLock lock_;
};

// The lock of a `.brindlemoor` checked now and taken later, for a command that asks a
// coordinator before it changes the directory and must not hold the lock while it waits (a slow
// coordinator would block every other command), yet must ask nothing when the lock cannot be
// had. take() locks the file opened and checked here while it still is the one at its name; one
// put in its place meanwhile is checked as the first was, and locked instead.
class PendingStateLock {
public:
    enum class Store {
        Later,  // only the lock file is opened and checked (where present)
        // The command stores `file` once a coordinator has answered, so what would stop the
        // store stops it now: the lock file is made where `.brindlemoor` is (nothing is made
        // where it is not), and the directory the files are written in (or `.brindlemoor` made
        // in) must be writable. Fails as the store would: "failed to lock {lock file}", "failed
        // to create {.brindlemoor}" or "failed to open {.brindlemoor/file}", the system's error
        // after it.
        Checked,
    };
    // `.brindlemoor` of `directory` opened without following a link and its lock file opened and
    // checked, nothing made. Fails as lock_state_directory does (`file` is for the refusal of a
    // linked `.brindlemoor`). An absent `.brindlemoor` or lock file is left so, for take() to
    // make.
    PendingStateLock(const std::filesystem::path& directory, std::string_view file, Store store = Store::Later);
    // The same for a `.brindlemoor` the caller has opened (never made).
    PendingStateLock(core::OwnedDescriptor state_dir, std::filesystem::path directory);

    // Waits for the lock, making what is missing as lock_state_directory does.
    StateLock take() &&;
    // The same, waiting no later than `deadline` for a lock that another command holds: none
    // when it still held it then.
    std::optional<StateLock> take_by(std::chrono::steady_clock::time_point deadline) &&;

private:
    struct Opened {
        core::OwnedDescriptor state_dir;
        core::FileLock lock;
    };
    static Opened open(core::OwnedDescriptor state_dir, const std::filesystem::path& directory,
                       core::FileLock::Take take = core::FileLock::Take::Later);
    Opened opened() &&;

    std::filesystem::path directory_;
    std::string file_;
    std::optional<Opened> opened_;  // none: `.brindlemoor` was absent
};

// `.brindlemoor` of `directory` made when absent, opened without following a link and locked.
// `file` is what the command is about to store there, for the refusal of a `.brindlemoor` that
// is a symbolic link: "refusing to store {file} through symbolic-link directory {path}"; a
// directory that cannot be made fails with "failed to create {path}".
StateLock lock_state_directory(const std::filesystem::path& directory, std::string_view file);

}  // namespace brindlemoor::cli::state
