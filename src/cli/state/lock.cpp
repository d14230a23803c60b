#include "cli/state/lock.hpp"

#include <string>
#include <utility>

#include "cli/host/environment.hpp"
#include "cli/state/config.hpp"
#include "core/error.hpp"

namespace brindlemoor::cli::state {

namespace fs = std::filesystem;

namespace {

core::FileLock take_lock(int state_dir, const fs::path& directory) {
    const std::string name(kLockFileName);
    try {
        return core::FileLock(state_dir, name);
    } catch (const core::SystemError& e) {
        throw core::os_error(
            "failed to lock " + core::quoted_part(host::path_display_text(directory / kStateDirName / name)),
            e.error_number());
    } catch (const core::FileRefusedError& e) {
        throw core::Error(
            "failed to lock " + core::quoted_part(host::path_display_text(directory / kStateDirName / name)),
            std::make_exception_ptr(core::Error(e.what())));
    }
}

}  // namespace

StateLock::StateLock(core::OwnedDescriptor state_dir, fs::path directory)
    : directory_(std::move(directory)), state_dir_(std::move(state_dir)), lock_(take_lock(state_dir_.get(), directory_)) {}

StateLock lock_state_directory(const fs::path& directory, std::string_view file) {
    core::OwnedDescriptor state_dir = [&] {
        try {
            return core::open_directory(directory / kStateDirName, 1);
        } catch (const core::DirectoryError& e) {
            const core::MessageText shown = core::quoted_part(host::path_display_text(e.path()));
            // One planted by a cloned repository (or swapped in meanwhile) would carry `file`
            // wherever it points.
            if (e.symbolic_link())
                throw core::Error("refusing to store " + std::string(file) + " through symbolic-link directory " + shown);
            throw core::Error("failed to create " + shown, std::make_exception_ptr(core::Error(e.what())));
        }
    }();
    return StateLock(std::move(state_dir), directory);
}

}  // namespace brindlemoor::cli::state
