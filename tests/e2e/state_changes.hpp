#pragma once
// Tools for the tests in which two commands change one `.brindlemoor` at once: a coordinator
// reply held back until the test lets it go, and a watch that acts the moment a file is put in
// place in a directory (to stop or signal the writer right between two of its steps).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "testkit.hpp"

namespace e2e {

// Held shut until open() (at most a minute, so that a failing test still ends).
class Gate {
public:
    void open() {
        const std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool is_open() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return open_;
    }
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, std::chrono::minutes(1), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// One event of a watched directory; `name` is empty for one on the directory itself (opened, to
// be listed or flushed to disk).
struct WatchedEvent {
    std::string name;
    std::uint32_t mask = 0;
};

// Watches one directory for entries that appear in it, by creation or by a rename into it, or
// for the `events` asked.
class DirectoryWatch {
public:
    explicit DirectoryWatch(const std::filesystem::path& dir, std::uint32_t events = IN_CREATE | IN_MOVED_TO)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), events) < 0)
            throw std::runtime_error("cannot watch " + dir.string());
    }
    ~DirectoryWatch() { ::close(fd_); }
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Waits until an entry for which `wanted` holds appears (IN_CREATE or IN_MOVED_TO), then
    // runs `act` at once. False when none came within `seconds`.
    bool act_when(const std::function<bool(const std::string& name, std::uint32_t mask)>& wanted,
                  const std::function<void()>& act, double seconds = 20) {
        std::vector<WatchedEvent> seen;
        return record_until(
            seen, [&](const WatchedEvent& event) { return !event.name.empty() && wanted(event.name, event.mask); }, act,
            seconds);
    }
    // Every event in order until one for which `last` holds, which runs `act` at once and ends
    // the list. False when none came within `seconds`.
    bool record_until(std::vector<WatchedEvent>& seen, const std::function<bool(const WatchedEvent&)>& last,
                      const std::function<void()>& act, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        alignas(inotify_event) char buffer[8192];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen.push_back({event->len > 0 ? std::string(event->name) : std::string(), event->mask});
                if (last(seen.back())) {
                    act();
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }
    // The same for the entry `name` put in place by a rename (how every state file is published).
    bool act_when_published(const std::string& name, const std::function<void()>& act, double seconds = 20) {
        return act_when(
            [&](const std::string& entry, std::uint32_t mask) { return entry == name && (mask & IN_MOVED_TO); }, act,
            seconds);
    }

private:
    int fd_;
};

// The processes /proc/locks names: `waiting` those that wait for a file lock another holds (they
// stand behind "->"), else those that hold one. A command is seen waiting for another, or holding
// its lock, however slowly a loaded machine runs it.
inline bool listed_in_locks(pid_t pid, bool waiting) {
    std::ifstream locks("/proc/locks");
    const std::string owner = std::to_string(pid);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, holder;
        if (!(fields >> number)) continue;
        if (waiting && !(fields >> arrow && arrow == "->")) continue;
        if (fields >> kind >> mode >> access >> holder && kind != "->" && holder == owner) return true;
    }
    return false;
}
inline bool waits_for_a_lock(pid_t pid) { return listed_in_locks(pid, true); }
inline bool holds_a_lock(pid_t pid) { return listed_in_locks(pid, false); }

// The state lock `file` (made when absent) held by the test as another command, or flock(1), holds
// it, until release().
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + file.string());
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The line of a command that must wait for the state lock `file`.
inline std::string waiting_line(const std::filesystem::path& file) {
    return "waiting for another brindlemoor command to release " + file.string() + "\n";
}

// How often `part` stands in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The command line of the real program so that file permissions bite whoever runs the tests: as
// root, with the capabilities that override them dropped (util-linux setpriv).
inline std::vector<std::string> without_file_override(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    argv.push_back((testkit::build_dir() / "brindlemoor").string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A process id no process can have: the system's bound on them.
inline long unused_pid() {
    long bound = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> bound;
    return bound;
}

}  // namespace e2e
