#include "record.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <dirent.h>
#include <unistd.h>

#include "core/files.hpp"

namespace local_services {

namespace {

// Reads /proc/self/fd, skipping the dot entries and the descriptor opendir itself opened; if the
// directory cannot be opened, the list is empty.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

}  // namespace

long long monotonic_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Two seconds and five nanoseconds give 2000000005.
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

Record::Record(std::string program) : program_(std::move(program)) {
    const char* directory = std::getenv(kRecordDirVariable);
    // An unset or empty variable leaves directory_ empty, which turns every mark into a no-op.
    if (!directory || !*directory) return;
    directory_ = directory;
    inherited_ = open_descriptors();
}

void Record::mark(const std::string& milestone) {
    if (directory_.empty()) return;
    // Marking the same milestone again replaces its earlier time.
    milestones_[milestone] = monotonic_nanoseconds();
    const brindlemoor::core::Json record{
        {"program", program_}, {"pid", ::getpid()}, {"inherited_fds", inherited_}, {"milestones", milestones_}};
    const auto path = std::filesystem::path(directory_) / (program_ + "-" + std::to_string(::getpid()) + ".json");
    try {
        brindlemoor::core::write_file_atomically(path, brindlemoor::core::to_compact_json(record), 0644,
                                                 brindlemoor::core::Publish::Replace);
    } catch (const std::exception&) {
        // A record that cannot be written shows up as a missing file in the test that wanted it.
    }
}

}  // namespace local_services
