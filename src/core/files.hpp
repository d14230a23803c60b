#pragma once
// Files with plain system calls: reading a whole file, writing all of a buffer to a
// descriptor, and the one atomic file writer. A file is never written in place: a new file
// is made beside its destination and published whole, so a reader sees the old file or the
// new one, never a part, and a link planted at the destination is never written through.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "core/error.hpp"

namespace brindlemoor::core {

// Owns an open descriptor and closes it when the value goes away; a negative one is none.
// Moving hands the descriptor on and leaves none behind; assigning closes the one held before.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) noexcept : fd_(fd) {}
    ~OwnedDescriptor();
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// The system's text and the number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same as a quoted part of a message: the system's words classify nothing.
MessageText os_error_part(int error_number);
// A failed file step: `message`, with the system's text and number as its cause ("failed to
// write PATH: No space left on device (os error 28)").
Error os_error(const MessageText& message, int error_number);
// Runs f; a SystemError it raises becomes os_error(message, its number).
template <typename F>
auto with_os_error(const MessageText& message, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const SystemError& error) {
        throw os_error(message, error.error_number());
    }
}

// Size bounds of the files the client reads whole from a project tree or its state directory:
// what a cloned repository plants there must not make a read grow without end.
inline constexpr std::size_t kStateFileLimit = std::size_t{1} << 20;    // session, project link, node credential
inline constexpr std::size_t kRecipeFileLimit = std::size_t{16} << 20;  // environment recipes
inline constexpr std::size_t kNoFileLimit = static_cast<std::size_t>(-1);

// A file that read_file would not read although it could be opened. what() says why: "not a
// regular file" or "file is larger than {limit} bytes".
class FileRefusedError : public Error {
public:
    using Error::Error;
};

// The bytes of the regular file at `path` (a link to one is followed), at most `limit` of
// them. The file is checked before it is opened and again on the open descriptor, and opened
// without blocking, so a FIFO or a device at the path is refused instead of hanging or never
// ending the read. Throws SystemError for a failed open or read (EISDIR for a directory) and
// FileRefusedError for anything else that is no regular file or is larger than `limit`.
std::string read_file(const std::filesystem::path& path, std::size_t limit = kNoFileLimit);
// The same for the entry `name` of the open directory `directory_fd` (it stays the caller's).
std::string read_file(int directory_fd, const std::string& name, std::size_t limit = kNoFileLimit);
// Reads the whole file into the front of `buffer`, which may be reused from file to file and
// only grows (its size is its room), and returns the file's length. For the many sources of a
// project, read one after another. Throws SystemError for a failed open or read.
std::size_t read_file_into(const std::filesystem::path& path, std::string& buffer);
// Reads what is left of the open descriptor `fd` (it stays the caller's) into the front of
// `buffer` in the same way, and returns the length read. `expected` is the size fstat gave, 0
// when unknown. Throws SystemError for a failed read and FileRefusedError once more than `limit`
// bytes have come.
std::size_t read_descriptor_into(int fd, std::string& buffer, std::size_t expected, std::size_t limit);

// True when `path` is a regular file (a link there is not followed) holding exactly `bytes`.
// Anything that cannot be opened or read counts as different, so a caller that writes the file
// then meets the real error.
bool file_holds(const std::filesystem::path& path, std::string_view bytes) noexcept;
// The same for the entry `name` of the open directory `directory_fd`.
bool file_holds(int directory_fd, const std::string& name, std::string_view bytes) noexcept;

// A directory that open_directory could not open or make: the system's error, and the directory
// it concerns. symbolic_link(): one of the client's own components is a symbolic link (the error
// is then ELOOP and path() is that component).
class DirectoryError : public SystemError {
public:
    DirectoryError(int error_number, std::filesystem::path path, bool symbolic_link = false)
        : SystemError(error_number), path_(std::move(path)), symbolic_link_(symbolic_link) {}
    const std::filesystem::path& path() const noexcept { return path_; }
    bool symbolic_link() const noexcept { return symbolic_link_; }

private:
    std::filesystem::path path_;
    bool symbolic_link_;
};

enum class Missing {
    Make,  // made with mode 0777 less the umask
    Fail,  // a DirectoryError with ENOENT, nothing made
};

// Opens the directory at `path`, making what is missing (mode 0777 less the umask). The leading
// part of the path is the user's to arrange: links in it are followed. Its last `own_components`
// components are directories the client keeps for itself (such as `.brindlemoor`), which a
// cloned repository may have planted as links: each is made and opened relative to the one
// before it without following a link, so what the caller writes through the descriptor lands
// in that very directory, whatever is swapped in at the name meanwhile. Throws DirectoryError:
// for an own component that is a symbolic link with that component's path; for every other
// failure with `path`.
OwnedDescriptor open_directory(const std::filesystem::path& path, std::size_t own_components = 0,
                               Missing missing = Missing::Make);

// An exclusive advisory lock (flock) of the file `name` in the open directory `directory_fd`
// (which must stay open as long as the value), held from take() for the value's lifetime and
// dropped by the system when the process ends, however it ends. take() waits while another
// holder has it. The file is made when absent (mode 0600 less the umask) and is only ever
// opened: without following a link, never when it is no regular file, read-only, so that
// nothing is truncated, written or replaced through it. Throws SystemError (ELOOP for a
// symbolic link at the name) and FileRefusedError ("not a regular file") for a directory, a
// FIFO, a socket or a device there.
class FileLock {
public:
    enum class Take {
        Now,    // opened (made when absent) and taken at once
        Later,  // opened and checked where it is present, nothing made: take() does the rest
        Ready,  // opened (made when absent) and checked, not taken: take() only locks it
    };
    FileLock(int directory_fd, std::string name, Take take = Take::Now);
    // Makes the file if it still is absent (checked as above), then waits for the lock; a lock
    // already held is kept. `contended` is called once, right before the wait, when another
    // holder has the lock. Once the lock is had, the name must still name the file locked: one
    // removed or replaced there meanwhile (since the check, or while waiting) is not the lock
    // the others take, so its lock is dropped and the file now at the name is opened (made when
    // absent, checked as above) and locked instead.
    void take(const std::function<void()>& contended = {});
    // The same, waiting no later than `deadline`: false, with nothing held, when another holder
    // still had the lock then. A lock that is free is had whatever the time.
    bool take_by(std::chrono::steady_clock::time_point deadline, const std::function<void()>& contended = {});

private:
    // False when the file is absent and `make` is not asked.
    bool open(bool make);
    bool take_until(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                    const std::function<void()>& contended);
    // Whether the name still names the open file.
    bool still_named() const;

    int directory_fd_;
    std::string name_;
    OwnedDescriptor fd_{-1};
    bool taken_ = false;
};

// Writes every byte, retrying after interruptions. Returns 0, the errno of the failed write,
// or kNothingWritten when the descriptor took nothing.
inline constexpr int kNothingWritten = -1;
int write_all(int fd, std::string_view bytes);

enum class Publish {
    Replace,    // renamed over whatever the destination holds
    NoReplace,  // only where nothing is; a dangling link at the destination counts as present
};

// The directory part of a path, found from its text alone: "a/b/" and "a/b" give "a", "/f"
// gives "/", a bare name (and "/" itself) gives the empty path.
std::filesystem::path lexical_parent(const std::filesystem::path& path);

enum class DirectoryFlush {
    Now,    // as part of the publication
    Later,  // by the caller, once for several files
};

enum class Temporary {
    Named,    // a name in the directory, removed on failure and by the termination handler
    Unnamed,  // O_TMPFILE where the file system has it: no kill, SIGKILL included, leaves a name
};

// A file being written beside its destination. The temporary file is created exclusively
// (never through a link) with `mode` (less the umask) in the destination's directory; pieces
// are written to it; `publish` flushes it, puts it in place and flushes the directory. Until
// then the destination is untouched, and the temporary file is removed on every failure and
// when the value goes away unpublished, and also when SIGINT, SIGTERM or SIGHUP ends the
// process (core/signals). Every step throws SystemError.
class AtomicFile {
public:
    // The directory is `lexical_parent` of the destination ("." for a bare name) and the name
    // its last component as written. With a `temporary_prefix` the temporary file is named
    // that prefix and six random letters and digits. An Unnamed temporary file has no name in
    // the directory until it is published (the name is still drawn, for messages); where the
    // file system refuses O_TMPFILE it is a named one.
    AtomicFile(const std::filesystem::path& destination, mode_t mode, std::string_view temporary_prefix = {},
               Temporary temporary = Temporary::Named);
    // The destination `name` inside an open directory (the descriptor stays the caller's).
    AtomicFile(int directory_fd, std::string name, mode_t mode, Temporary temporary = Temporary::Named);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(std::string_view bytes);
    // Flushes the data and metadata written so far to disk (publish does it too).
    void sync();
    // The mode the file will have once published (fchmod, no umask).
    void set_mode(mode_t mode);
    // All of publish but the rename, so that publish is then one rename and nothing more: the
    // file is flushed and closed, and an unnamed one gets its temporary name (removed on failure
    // and at a termination signal as a named one's is). For files published together.
    void stage();
    // NoReplace fails with EEXIST when the destination is present; nothing is replaced then.
    // DirectoryFlush::Later leaves the directory to the caller's flush_directory, so that the
    // renames of files published together follow one another with nothing between.
    void publish(Publish how, DirectoryFlush flush = DirectoryFlush::Now);
    // Flushes the destination's directory to disk. Best effort: the file is in place already.
    void flush_directory() noexcept;

    int descriptor() const noexcept { return fd_; }
    // The temporary file's name inside the destination's directory.
    const std::string& temporary_file_name() const noexcept { return temp_name_; }
    // True when the temporary file has no name in the directory (O_TMPFILE).
    bool unnamed() const noexcept { return unnamed_; }
    // The temporary file, for messages: its directory as given and its name.
    std::filesystem::path temporary_path() const { return dir_path_ / temp_name_; }
    // The destination as given (its name alone for a directory given by descriptor), for
    // messages: the name the user knows, where an unnamed temporary file has none.
    const std::filesystem::path& destination() const noexcept { return destination_; }

private:
    void open_temporary(mode_t mode, std::string_view prefix, Temporary temporary = Temporary::Named);
    void link_unnamed();
    void abandon() noexcept;

    int dir_fd_ = -1;
    bool owns_dir_fd_ = false;
    std::filesystem::path dir_path_;  // empty for a directory given by descriptor
    std::filesystem::path destination_;
    std::string name_;       // the destination inside the directory
    std::string temp_name_;  // the temporary file inside the directory
    int fd_ = -1;
    bool published_ = false;
    bool synced_ = false;  // nothing written since the last sync
    bool unnamed_ = false;
    bool staged_ = false;    // closed, named, waiting for its rename
    int cleanup_slot_ = -1;  // the named temporary file's slot in the termination handler
};

// Removes the named temporary files ".NAME.tmp-PID-COUNTER-RANDOM" (see AtomicFile) in the open
// directory `directory_fd` whose destination NAME `of` accepts, whatever process id their name
// holds. Only for a caller that holds the lock every writer of those files holds while its
// temporary file has a name, so that none of them is being written: a process id cannot tell,
// since a writer in another pid namespace (a container sharing the directory) has one there
// that may be a live process here. Best effort: what cannot be listed or removed stays, and so
// does what is no regular file.
void remove_temporaries(int directory_fd, const std::function<bool(std::string_view name)>& of) noexcept;

// The whole of `bytes` as a new file at `destination` (see AtomicFile).
void write_file_atomically(const std::filesystem::path& destination, std::string_view bytes, mode_t mode, Publish how);
// The same for the entry `name` of the open directory `directory_fd` (it stays the caller's).
void write_file_atomically(int directory_fd, std::string name, std::string_view bytes, mode_t mode, Publish how);

}  // namespace brindlemoor::core
