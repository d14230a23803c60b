#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/signals.hpp"
#include "core/unique_id.hpp"

namespace brindlemoor::core {

OwnedDescriptor::~OwnedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

MessageText os_error_part(int error_number) { return quoted_part(os_error_text(error_number)); }

Error os_error(const MessageText& message, int error_number) {
    return Error(message, std::make_exception_ptr(Error(os_error_part(error_number))));
}

namespace {

FileRefusedError too_large(std::size_t limit) {
    return FileRefusedError("file is larger than " + std::to_string(limit) + " bytes");
}

// Refuses what `info` describes unless it is a regular file of at most `limit` bytes.
void check_readable(const struct stat& info, std::size_t limit) {
    if (S_ISDIR(info.st_mode)) throw SystemError(EISDIR);
    if (!S_ISREG(info.st_mode)) throw FileRefusedError("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > limit) throw too_large(limit);
}

}  // namespace

// `expected` gets one byte more room than it says, so that a read falling short of it has met
// the end and no second read is needed to learn that.
std::size_t read_descriptor_into(int fd, std::string& buffer, std::size_t expected, std::size_t limit) {
    if (buffer.size() < expected + 1) buffer.resize(std::max(expected + 1, buffer.size() * 2));
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
        const std::size_t room = buffer.size() - filled;
        const ssize_t got = ::read(fd, buffer.data() + filled, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno);
        }
        if (got == 0) return filled;
        // A file may grow after the size check, and some report no size at all.
        if (static_cast<std::size_t>(got) > limit - filled) throw too_large(limit);
        filled += static_cast<std::size_t>(got);
        if (expected > 0 && static_cast<std::size_t>(got) < room && filled >= expected) return filled;
    }
}

std::string read_file(const std::filesystem::path& path, std::size_t limit) {
    return read_file(AT_FDCWD, path.native(), limit);
}

std::string read_file(int directory_fd, const std::string& name, std::size_t limit) {
    // Checking first means a device is never even opened; the descriptor check below closes the
    // gap in which the path could be swapped.
    struct stat info {};
    if (::fstatat(directory_fd, name.c_str(), &info, 0) != 0) throw SystemError(errno);
    check_readable(info, limit);
    const int fd = ::openat(directory_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw SystemError(errno);
    const OwnedDescriptor closer(fd);
    if (::fstat(fd, &info) != 0) throw SystemError(errno);
    check_readable(info, limit);

    std::string bytes;
    bytes.resize(read_descriptor_into(fd, bytes, static_cast<std::size_t>(info.st_size), limit));
    return bytes;
}

std::size_t read_file_into(const std::filesystem::path& path, std::string& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SystemError(errno);
    const OwnedDescriptor closer(fd);
    struct stat info {};
    std::size_t expected = 0;  // unknown
    if (::fstat(fd, &info) == 0 && info.st_size > 0) expected = static_cast<std::size_t>(info.st_size);
    return read_descriptor_into(fd, buffer, expected, kNoFileLimit);
}

bool file_holds(const std::filesystem::path& path, std::string_view bytes) noexcept {
    return file_holds(AT_FDCWD, path.native(), bytes);
}

bool file_holds(int directory_fd, const std::string& name, std::string_view bytes) noexcept {
    const int fd = ::openat(directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const OwnedDescriptor closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<std::uintmax_t>(info.st_size) != bytes.size()) return false;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The end must come exactly where `bytes` ends: a file that grew since fstat differs.
        if (got == 0) return bytes.empty();
        const auto length = static_cast<std::size_t>(got);
        if (length > bytes.size() || std::memcmp(chunk, bytes.data(), length) != 0) return false;
        bytes.remove_prefix(length);
    }
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return kNothingWritten;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// ---- directories ----

namespace {

// The client's own directory `name` inside `parent`, made when absent. O_PATH with O_NOFOLLOW
// opens the entry itself, a link included, so what it is is told from the descriptor and never
// from a second look at the name; the descriptor, once known to be a directory, is the one
// returned (O_PATH: making and renaming entries needs the directory's write permission only).
OwnedDescriptor open_own_directory(int parent, const std::filesystem::path& name, const std::filesystem::path& shown,
                                   const std::filesystem::path& whole, Missing missing) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // Made here, or by someone else meanwhile; removed again at once, it is made again,
            // a few times at most.
            if (error == ENOENT && missing == Missing::Make && attempt < 4) {
                if (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
                throw DirectoryError(errno, whole);
            }
            throw DirectoryError(error, whole);
        }
        OwnedDescriptor entry(fd);
        struct stat info {};
        if (::fstat(entry.get(), &info) != 0) throw DirectoryError(errno, whole);
        if (S_ISLNK(info.st_mode)) throw DirectoryError(ELOOP, shown, true);
        if (!S_ISDIR(info.st_mode)) throw DirectoryError(ENOTDIR, whole);
        return entry;
    }
}

}  // namespace

OwnedDescriptor open_directory(const std::filesystem::path& path, std::size_t own_components, Missing missing) {
    std::vector<std::filesystem::path> own;  // innermost first
    std::filesystem::path users = path;
    for (std::size_t i = 0; i < own_components; ++i) {
        std::filesystem::path name = users.filename();
        if (name.empty() || name == "." || name == "..") throw DirectoryError(EINVAL, path);
        own.push_back(std::move(name));
        users = users.parent_path();
    }

    const std::filesystem::path opened_users = users.empty() ? std::filesystem::path(".") : users;
    // O_PATH: making and renaming entries needs the directory's write permission only.
    int fd = ::open(opened_users.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && missing == Missing::Make) {
        std::error_code failed;
        std::filesystem::create_directories(opened_users, failed);
        if (failed) throw DirectoryError(failed.value(), path);
        fd = ::open(opened_users.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) throw DirectoryError(errno, path);
    OwnedDescriptor current(fd);

    std::filesystem::path shown = users;
    for (auto name = own.rbegin(); name != own.rend(); ++name) {
        shown /= *name;
        current = open_own_directory(current.get(), *name, shown, path, missing);
    }
    return current;
}

// ---- locks ----

namespace {

void woken(int) {}

// flock(LOCK_EX) on `fd`, cut short at `deadline`: false when the lock was not had by then. A
// timer of this thread's own sends a signal whose handler lets the wait fail with EINTR, at the
// deadline and every 50 ms after it, should one come before the wait has begun. The signal's
// disposition and this thread's mask are as before afterwards.
bool flock_until(int fd, std::chrono::steady_clock::time_point deadline) {
    const int wake = SIGRTMIN;
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, wake);
    sigset_t mask_before;
    ::pthread_sigmask(SIG_BLOCK, &only, &mask_before);
    struct sigaction quiet {};
    quiet.sa_handler = woken;
    ::sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no SA_RESTART: the signal ends the wait
    struct sigaction before {};
    ::sigaction(wake, &quiet, &before);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = wake;
    event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which older C libraries do not name
    timer_t timer{};
    const bool timed = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    int error = timed ? 0 : errno;
    bool had = false;
    if (timed) {
        // The steady clock is CLOCK_MONOTONIC.
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        when.it_value.tv_nsec = static_cast<long>(rest.count());
        when.it_interval.tv_nsec = 50'000'000;
        if (::timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) error = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        while (error == 0) {
            if (::flock(fd, LOCK_EX) == 0) {
                had = true;
                break;
            }
            if (errno != EINTR)
                error = errno;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
        ::timer_delete(timer);
        // A signal of the timer still pending goes here, not to the disposition put back.
        const timespec none{};
        while (::sigtimedwait(&only, nullptr, &none) > 0) {
        }
    }
    ::sigaction(wake, &before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    if (error != 0) throw SystemError(error);
    return had;
}

}  // namespace

FileLock::FileLock(int directory_fd, std::string name, Take take)
    : directory_fd_(directory_fd), name_(std::move(name)) {
    if (take == Take::Now) {
        this->take();
    } else {
        open(take == Take::Ready);
    }
}

bool FileLock::open(bool make) {
    // Read-only and never O_TRUNC: a lock file only needs to be open, and whatever a cloned tree
    // hard-links at the name is left as it is.
    constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat info {};
    for (int attempt = 0; fd_.get() < 0; ++attempt) {
        // Looked at before it is opened, so that a device or a socket planted there is never
        // opened at all; the descriptor is checked again below, whatever was swapped in.
        if (::fstatat(directory_fd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) throw SystemError(ELOOP);
            if (!S_ISREG(info.st_mode)) throw FileRefusedError("not a regular file");
        } else if (errno != ENOENT) {
            throw SystemError(errno);
        } else if (!make) {
            return false;
        }
        int fd = ::openat(directory_fd_, name_.c_str(), kOpen);
        if (fd < 0 && errno == ENOENT && attempt < 4) {
            // Made here: owner read and write whatever the umask took away, so that the next
            // command can open it too. Made by another meanwhile: opened as it stands.
            fd = ::openat(directory_fd_, name_.c_str(), kOpen | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
                const int error = errno;
                ::close(fd);
                throw SystemError(error);
            }
        }
        if (fd < 0) throw SystemError(errno);
        fd_ = OwnedDescriptor(fd);
    }
    if (::fstat(fd_.get(), &info) != 0) throw SystemError(errno);
    if (!S_ISREG(info.st_mode)) throw FileRefusedError("not a regular file");
    return true;
}

bool FileLock::still_named() const {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_.get(), &held) != 0) throw SystemError(errno);
    if (::fstatat(directory_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        throw SystemError(errno);
    }
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool FileLock::take_until(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                          const std::function<void()>& contended) {
    if (taken_) return true;
    bool told = false;
    for (;;) {
        if (fd_.get() < 0) open(true);
        int result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR) result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        if (result != 0) {
            if (errno != EWOULDBLOCK) throw SystemError(errno);
            if (!told && contended) contended();
            told = true;
            if (deadline && *deadline != std::chrono::steady_clock::time_point::max()) {
                if (!flock_until(fd_.get(), *deadline)) return false;
            } else {
                while (::flock(fd_.get(), LOCK_EX) != 0) {
                    if (errno != EINTR) throw SystemError(errno);
                }
            }
        }
        // A lock file removed, or replaced by another, since it was opened is one nobody else
        // takes: the one at the name now is the lock. Closing drops the lock of the old one.
        if (still_named()) break;
        fd_ = OwnedDescriptor(-1);
    }
    taken_ = true;
    return true;
}

void FileLock::take(const std::function<void()>& contended) { take_until(std::nullopt, contended); }

bool FileLock::take_by(std::chrono::steady_clock::time_point deadline, const std::function<void()>& contended) {
    return take_until(deadline, contended);
}

// ---- AtomicFile ----

namespace {

// Unique within the process (counter) and across processes (pid, random).
std::string temporary_name(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return unique_id("." + name + ".tmp", {::getpid(), counter++, random()});
}

std::string prefixed_temporary_name(std::string_view prefix) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[pick(random)]);
    return name;
}

// The path's text without its trailing slashes (a path of slashes alone keeps one).
std::string_view without_trailing_slashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

std::filesystem::path lexical_parent(const std::filesystem::path& path) {
    const std::string_view text = without_trailing_slashes(path.native());
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos || text == "/") return {};
    if (slash == 0) return "/";
    return std::string(without_trailing_slashes(text.substr(0, slash)));
}

AtomicFile::AtomicFile(const std::filesystem::path& destination, mode_t mode, std::string_view temporary_prefix,
                       Temporary temporary)
    : owns_dir_fd_(true) {
    dir_path_ = lexical_parent(destination);
    destination_ = destination;
    const std::string& text = destination.native();
    const std::string_view stripped = without_trailing_slashes(text);
    const auto slash = stripped.rfind('/');
    // The name keeps its trailing slashes: the system then refuses to publish a file there.
    name_ = slash == std::string_view::npos ? text : text.substr(slash + 1);
    const std::filesystem::path dir = dir_path_.empty() ? std::filesystem::path(".") : dir_path_;
    // O_PATH: writing and renaming need the directory's write permission only, not its read one.
    dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw SystemError(errno);
    try {
        open_temporary(mode, temporary_prefix, temporary);
    } catch (...) {
        ::close(dir_fd_);
        throw;
    }
}

AtomicFile::AtomicFile(int directory_fd, std::string name, mode_t mode, Temporary temporary)
    : dir_fd_(directory_fd), destination_(name), name_(std::move(name)) {
    open_temporary(mode, {}, temporary);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      owns_dir_fd_(other.owns_dir_fd_),
      dir_path_(std::move(other.dir_path_)),
      destination_(std::move(other.destination_)),
      name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)),
      fd_(other.fd_),
      published_(other.published_),
      synced_(other.synced_),
      unnamed_(other.unnamed_),
      staged_(other.staged_),
      cleanup_slot_(other.cleanup_slot_) {
    other.dir_fd_ = -1;
    other.cleanup_slot_ = -1;
    other.owns_dir_fd_ = false;
    other.fd_ = -1;
    other.published_ = true;  // nothing left for the moved-from value to remove
}

AtomicFile::~AtomicFile() {
    if (!published_) abandon();
    if (owns_dir_fd_ && dir_fd_ >= 0) ::close(dir_fd_);
}

void AtomicFile::open_temporary(mode_t mode, std::string_view prefix, Temporary temporary) {
    // Six random characters can meet a name left by someone else; a few more draws settle it.
    for (int attempt = 0;; ++attempt) {
        temp_name_ = prefix.empty() ? temporary_name(std::string(without_trailing_slashes(name_)))
                                    : prefixed_temporary_name(prefix);
        if (temporary == Temporary::Unnamed) {
            fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                unnamed_ = true;
                return;
            }
            // A file system without O_TMPFILE: the named file of before, removed at a signal.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) break;
            temporary = Temporary::Named;
        }
        {
            // Created and registered as one step, so that no signal in between leaves it.
            const TerminationSignalsHeld held;
            fd_ = ::openat(dir_fd_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                cleanup_slot_ = register_temporary_file(dir_fd_, temp_name_.c_str());
                return;
            }
        }
        if (errno != EEXIST || attempt == 63) break;
    }
    const int error = errno;
    temp_name_.clear();
    published_ = true;  // there is no temporary file to remove
    throw SystemError(error);
}

void AtomicFile::abandon() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!unnamed_ && !temp_name_.empty()) {
        const TerminationSignalsHeld held;
        ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
        unregister_temporary_file(cleanup_slot_);
        cleanup_slot_ = -1;
    }
    published_ = true;
}

void AtomicFile::write(std::string_view bytes) {
    synced_ = false;
    if (const int error = write_all(fd_, bytes)) {
        abandon();
        throw SystemError(error == kNothingWritten ? EIO : error);
    }
}

void AtomicFile::sync() {
    if (::fsync(fd_) != 0) {
        const int error = errno;
        abandon();
        throw SystemError(error);
    }
    synced_ = true;
}

void AtomicFile::set_mode(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) throw SystemError(errno);
}

void AtomicFile::stage() {
    if (staged_) return;
    auto fail = [&](int error) {
        abandon();
        throw SystemError(error);
    };
    if (!synced_ && ::fsync(fd_) != 0) fail(errno);
    if (unnamed_) {
        // A name of its own, to be renamed over the destination. Through /proc, which needs no
        // privilege; the descriptor itself only with CAP_DAC_READ_SEARCH.
        const TerminationSignalsHeld held;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, temp_name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != ENOENT || ::linkat(fd_, "", dir_fd_, temp_name_.c_str(), AT_EMPTY_PATH) != 0) fail(errno);
        }
        cleanup_slot_ = register_temporary_file(dir_fd_, temp_name_.c_str());
        unnamed_ = false;
        // The data is on disk already: a failed close loses nothing.
        ::close(fd_);
        fd_ = -1;
    } else {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
    }
    staged_ = true;
}

void AtomicFile::publish(Publish how, DirectoryFlush flush) {
    auto fail = [&](int error) {
        abandon();
        throw SystemError(error);
    };
    if (unnamed_ && how == Publish::NoReplace) {
        link_unnamed();
    } else {
        stage();
        if (how == Publish::Replace) {
            if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) fail(errno);
        } else if (::renameat2(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
            // A file system without the flag: a hard link is refused where any name, a dangling
            // link included, is present.
            if (errno != EINVAL && errno != ENOSYS) fail(errno);
            if (::linkat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str(), 0) != 0) fail(errno);
            ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
        }
        unregister_temporary_file(cleanup_slot_);
        cleanup_slot_ = -1;
        published_ = true;
    }
    if (flush == DirectoryFlush::Now) flush_directory();
}

// The unnamed file gets its first name right at the destination: a hard link, which is refused
// where any name (a dangling link included) is present, so NoReplace needs nothing more.
void AtomicFile::link_unnamed() {
    auto fail = [&](int error) {
        abandon();
        throw SystemError(error);
    };
    if (!synced_ && ::fsync(fd_) != 0) fail(errno);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno != ENOENT || ::linkat(fd_, "", dir_fd_, name_.c_str(), AT_EMPTY_PATH) != 0) fail(errno);
    }
    ::close(fd_);
    fd_ = -1;
    published_ = true;
}

void AtomicFile::flush_directory() noexcept {
    const int flush_fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (flush_fd >= 0) {
        ::fsync(flush_fd);
        ::close(flush_fd);
    }
}

namespace {

// The destination NAME of a temporary name of the form ".NAME.tmp-PID-COUNTER-RANDOM"; empty
// for a name of another form.
std::string_view temporary_destination(std::string_view entry) {
    constexpr std::string_view kMark = ".tmp-";
    if (entry.size() < 2 || entry.front() != '.') return {};
    const auto mark = entry.find(kMark, 1);
    if (mark == std::string_view::npos || mark == 1) return {};
    const std::string_view rest = entry.substr(mark + kMark.size());
    // The writer's process id: digits, then only digits and dashes.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return {};
    if (rest.find_first_not_of("0123456789-") != std::string_view::npos) return {};
    return entry.substr(1, mark - 1);
}

}  // namespace

void remove_temporaries(int directory_fd, const std::function<bool(std::string_view name)>& of) noexcept {
    const int listing = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view destination = temporary_destination(entry->d_name);
        if (destination.empty() || !of(destination)) continue;
        struct stat info {};
        if (::fstatat(directory_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            left.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const std::string& entry : left) ::unlinkat(directory_fd, entry.c_str(), 0);
}

void write_file_atomically(const std::filesystem::path& destination, std::string_view bytes, mode_t mode, Publish how) {
    AtomicFile file(destination, mode);
    file.write(bytes);
    file.publish(how);
}

void write_file_atomically(int directory_fd, std::string name, std::string_view bytes, mode_t mode, Publish how) {
    AtomicFile file(directory_fd, std::move(name), mode);
    file.write(bytes);
    file.publish(how);
}

}  // namespace brindlemoor::core
