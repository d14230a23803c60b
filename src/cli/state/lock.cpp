#include "cli/state/lock.hpp"

#include <string>
#include <utility>

#include <fcntl.h>

#include "cli/host/environment.hpp"
#include "cli/state/config.hpp"
#include "core/error.hpp"

namespace brindlemoor::cli::state {

namespace fs = std::filesystem;

namespace {

// Runs f, a step on the lock file; its failure becomes "failed to lock {lock file}".
template <typename F>
auto on_lock_file(const fs::path& directory, F&& f) -> decltype(f()) {
    const auto failed = [&] {
        return "failed to lock " + core::quoted_part(host::path_display_text(directory / kStateDirName / kLockFileName));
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
    core::remove_temporaries(state_dir,
                             [](std::string_view name) { return name == kSessionFileName || name == kProjectFileName; });
    // A `nodes` that is a link is not ours to clean.
    const std::string nodes(kNodeCredentialDirName);
    const int fd = ::openat(state_dir, nodes.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const core::OwnedDescriptor credentials(fd);
    core::remove_temporaries(credentials.get(), is_node_credential_name);
}

core::OwnedDescriptor open_state_directory(const fs::path& directory, std::string_view file, core::Missing missing) {
    try {
        return core::open_directory(directory / kStateDirName, 1, missing);
    } catch (const core::DirectoryError& e) {
        const core::MessageText shown = core::quoted_part(host::path_display_text(e.path()));
        // One planted by a cloned repository (or swapped in meanwhile) would carry `file`
        // wherever it points.
        if (e.symbolic_link())
            throw core::Error("refusing to store " + std::string(file) + " through symbolic-link directory " + shown);
        if (missing == core::Missing::Fail && e.error_number() == ENOENT) return core::OwnedDescriptor(-1);
        throw core::Error("failed to create " + shown, std::make_exception_ptr(core::Error(e.what())));
    }
}

}  // namespace

StateLock::StateLock(core::OwnedDescriptor state_dir, fs::path directory)
    : StateLock(PendingStateLock(std::move(state_dir), std::move(directory)).take()) {}

StateLock::StateLock(fs::path directory, core::OwnedDescriptor state_dir, core::FileLock lock)
    : directory_(std::move(directory)), state_dir_(std::move(state_dir)), lock_(std::move(lock)) {
    on_lock_file(directory_, [&] { lock_.take(); });
    remove_state_temporaries(state_dir_.get());
}

PendingStateLock::Opened PendingStateLock::open(core::OwnedDescriptor state_dir, const fs::path& directory) {
    core::FileLock lock = on_lock_file(directory, [&] {
        return core::FileLock(state_dir.get(), std::string(kLockFileName), core::FileLock::Take::Later);
    });
    return {std::move(state_dir), std::move(lock)};
}

PendingStateLock::PendingStateLock(const fs::path& directory, std::string_view file)
    : directory_(directory), file_(file) {
    core::OwnedDescriptor state_dir = open_state_directory(directory, file, core::Missing::Fail);
    if (state_dir.get() >= 0) opened_.emplace(open(std::move(state_dir), directory));
}

PendingStateLock::PendingStateLock(core::OwnedDescriptor state_dir, fs::path directory)
    : directory_(std::move(directory)), opened_(open(std::move(state_dir), directory_)) {}

StateLock PendingStateLock::take() && {
    Opened opened = opened_ ? std::move(*opened_)
                            : open(open_state_directory(directory_, file_, core::Missing::Make), directory_);
    return StateLock(std::move(directory_), std::move(opened.state_dir), std::move(opened.lock));
}

StateLock lock_state_directory(const fs::path& directory, std::string_view file) {
    return PendingStateLock(open_state_directory(directory, file, core::Missing::Make), directory).take();
}

}  // namespace brindlemoor::cli::state
