#include "cli/state/lock.hpp"

#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "cli/host/environment.hpp"
#include "cli/state/config.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::state {

namespace fs = std::filesystem;

namespace {

fs::path lock_file_path(const fs::path& directory) { return directory / kStateDirName / kLockFileName; }

// Runs f, a step on the lock file; its failure becomes "failed to lock {lock file}".
template <typename F>
auto on_lock_file(const fs::path& directory, F&& f) -> decltype(f()) {
    const auto failed = [&] {
        return "failed to lock " + core::quoted_part(host::path_display_text(lock_file_path(directory)));
    };
    try {
        return f();
    } catch (const core::SystemError& e) {
        throw core::os_error(failed(), e.error_number());
    } catch (const core::FileRefusedError& e) {
        throw core::Error(failed(), std::make_exception_ptr(core::Error(e.what())));
    }
}

// A node credential's name: the 64 lowercase hex digits of its node id's digest and ".json".
bool is_node_credential_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".json";
    if (name.size() != 64 + kSuffix.size() || name.substr(64) != kSuffix) return false;
    return name.substr(0, 64).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void remove_state_temporaries(int state_dir) noexcept {
    core::remove_temporaries(
        state_dir, [](std::string_view name) { return name == kSessionFileName || name == kProjectFileName; });
    // A `nodes` that is a link is not ours to clean.
    const std::string nodes(kNodeCredentialDirName);
    const int fd = ::openat(state_dir, nodes.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const core::OwnedDescriptor credentials(fd);
    core::remove_temporaries(credentials.get(), is_node_credential_name);
}

// `file` is what the command is about to store, for the refusal of a linked `.brindlemoor`.
core::Error state_directory_error(const core::DirectoryError& e, std::string_view file) {
    const core::MessageText shown = core::quoted_part(host::path_display_text(e.path()));
    // One planted by a cloned repository (or swapped in meanwhile) would carry `file`
    // wherever it points.
    if (e.symbolic_link())
        return core::Error("refusing to store " + std::string(file) + " through symbolic-link directory " + shown);
    return core::Error("failed to create " + shown, std::make_exception_ptr(core::Error(e.what())));
}

core::OwnedDescriptor open_state_directory(const fs::path& directory, std::string_view file, core::Missing missing) {
    try {
        return core::open_directory(directory / kStateDirName, 1, missing);
    } catch (const core::DirectoryError& e) {
        if (missing == core::Missing::Fail && e.error_number() == ENOENT && !e.symbolic_link())
            return core::OwnedDescriptor(-1);
        throw state_directory_error(e, file);
    }
}

// Once, when the lock is held by another: a command that would otherwise sit silent says why.
void say_waiting(const fs::path& directory) {
    const std::string line = "waiting for another brindlemoor command to release " +
                             core::terminal_safe_line(host::path_display_text(lock_file_path(directory))) + "\n";
    // A closed standard error does not stop the command.
    (void)core::write_all(STDERR_FILENO, line);
}

}  // namespace

StateLock::StateLock(core::OwnedDescriptor state_dir, fs::path directory)
    : StateLock(PendingStateLock(std::move(state_dir), std::move(directory)).take()) {}

StateLock::StateLock(fs::path directory, core::OwnedDescriptor state_dir, core::FileLock lock)
    : directory_(std::move(directory)), state_dir_(std::move(state_dir)), lock_(std::move(lock)) {
    remove_state_temporaries(state_dir_.get());
}

PendingStateLock::Opened PendingStateLock::open(core::OwnedDescriptor state_dir, const fs::path& directory,
                                                core::FileLock::Take take) {
    core::FileLock lock =
        on_lock_file(directory, [&] { return core::FileLock(state_dir.get(), std::string(kLockFileName), take); });
    return {std::move(state_dir), std::move(lock)};
}

PendingStateLock::PendingStateLock(const fs::path& directory, std::string_view file, Store store)
    : directory_(directory), file_(file) {
    core::OwnedDescriptor state_dir = open_state_directory(directory, file, core::Missing::Fail);
    const int state_fd = state_dir.get();
    if (state_fd < 0) {
        // take() makes `.brindlemoor`: the directory it is made in must let it.
        if (store == Store::Checked && ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            throw state_directory_error(core::DirectoryError(errno, directory / kStateDirName), file);
        return;
    }
    opened_.emplace(open(std::move(state_dir), directory,
                         store == Store::Checked ? core::FileLock::Take::Ready : core::FileLock::Take::Later));
    // The new file is made beside the old one and renamed into place: both need the directory's
    // write permission only.
    if (store == Store::Checked && ::faccessat(state_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        throw core::os_error("failed to open " + core::quoted_part(host::path_display_text(directory / kStateDirName /
                                                                                           std::string(file))),
                             error);
    }
}

PendingStateLock::PendingStateLock(core::OwnedDescriptor state_dir, fs::path directory)
    : directory_(std::move(directory)), opened_(open(std::move(state_dir), directory_)) {}

PendingStateLock::Opened PendingStateLock::opened() && {
    if (opened_) return std::move(*opened_);
    return open(open_state_directory(directory_, file_, core::Missing::Make), directory_);
}

StateLock PendingStateLock::take() && {
    Opened opened = std::move(*this).opened();
    on_lock_file(directory_, [&] { opened.lock.take([&] { say_waiting(directory_); }); });
    return StateLock(std::move(directory_), std::move(opened.state_dir), std::move(opened.lock));
}

std::optional<StateLock> PendingStateLock::take_by(std::chrono::steady_clock::time_point deadline) && {
    Opened opened = std::move(*this).opened();
    const bool had =
        on_lock_file(directory_, [&] { return opened.lock.take_by(deadline, [&] { say_waiting(directory_); }); });
    if (!had) return std::nullopt;
    return StateLock(std::move(directory_), std::move(opened.state_dir), std::move(opened.lock));
}

StateLock lock_state_directory(const fs::path& directory, std::string_view file) {
    return PendingStateLock(open_state_directory(directory, file, core::Missing::Make), directory).take();
}

}  // namespace brindlemoor::cli::state
