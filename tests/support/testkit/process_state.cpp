/*
 * Snapshots the process-wide state a test could disturb: environment, working directory, umask,
 * signal dispositions, blocked mask and resource limits. capture_process_state reads each part,
 * and process_state_changes turns the differences between two snapshots into readable lines.
 * restore_process_state first captures the present state, so it writes only what differs.
 * Dispositions are compared leniently: for a default or ignored handler the flags and mask are
 * disregarded, and the library's restorer flag is always masked out.
 */
#include "process_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

namespace {

// Splits each entry at its first '='; an entry with no '=' maps to an empty value. When a name
// appears twice, the first entry stays, because emplace does not overwrite.
std::map<std::string, std::string> by_name(const std::vector<std::string>& environment) {
    std::map<std::string, std::string> values;
    for (const auto& entry : environment) {
        const std::size_t equals = entry.find('=');
        values.emplace(entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    return values;
}

std::string current_directory() {
    // A path that does not fit in 4096 bytes makes getcwd fail, which yields the unreadable text
    // instead of a throw. Returning c_str() cuts the buffer at the terminating NUL.
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    return "<unreadable: " + std::string(std::strerror(errno)) + ">";
}

// The handler as a number: SIG_DFL 0, SIG_IGN 1, SIG_ERR for one the system does not let read.
std::uintptr_t handler_of(const struct sigaction& action) {
    return reinterpret_cast<std::uintptr_t>(action.sa_handler);
}

std::string handler_text(const struct sigaction& action) {
    std::ostringstream out;
    if (action.sa_handler == SIG_DFL)
        out << "default";
    else if (action.sa_handler == SIG_IGN)
        out << "ignored";
    else
        out << "handler " << reinterpret_cast<const void*>(handler_of(action)) << " (flags 0x" << std::hex
            << action.sa_flags << ")";
    return out.str();
}

// The C library adds flags of its own; for the default action or ignoring, no flag changes
// what the signal does.
bool same_disposition(const struct sigaction& a, const struct sigaction& b) {
    if (handler_of(a) != handler_of(b)) return false;
    if (a.sa_handler == SIG_DFL || a.sa_handler == SIG_IGN) return true;
    constexpr int kLibraryFlags = 0x04000000;  // SA_RESTORER
    if ((a.sa_flags & ~kLibraryFlags) != (b.sa_flags & ~kLibraryFlags)) return false;
    // sigset_t has no equality operator, so the two masks are compared signal by signal.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (sigismember(&a.sa_mask, signal_number) != sigismember(&b.sa_mask, signal_number)) return false;
    return true;
}

bool same_limit(const rlimit& a, const rlimit& b) { return a.rlim_cur == b.rlim_cur && a.rlim_max == b.rlim_max; }

std::string limit_text(const rlimit& limit) {
    // RLIM_INFINITY prints as unlimited. For example, a soft limit of 1024 with no hard cap gives
    // "1024/unlimited".
    auto one = [](rlim_t value) { return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value); };
    return one(limit.rlim_cur) + "/" + one(limit.rlim_max);
}

std::string octal(mode_t mode) {
    std::ostringstream out;
    // A leading zero and then octal digits, so mode 022 prints as "022" and 0 prints as "00".
    out << '0' << std::oct << mode;
    return out.str();
}

}  // namespace

ProcessState capture_process_state() {
    ProcessState state;
    for (char** entry = environ; entry && *entry; ++entry) state.environment.emplace_back(*entry);
    std::sort(state.environment.begin(), state.environment.end());
    state.working_directory = current_directory();
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    state.umask = ::umask(0);
    ::umask(state.umask);
    // Index 0 stays value-initialised and is never read, so dispositions[n] belongs to signal n.
    state.dispositions.resize(NSIG);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction& action = state.dispositions[signal_number];
        std::memset(&action, 0, sizeof action);
        // A signal whose disposition sigaction will not report is marked SIG_ERR.
        // restore_process_state never writes such an entry back.
        if (::sigaction(signal_number, nullptr, &action) != 0) action.sa_handler = SIG_ERR;
    }
    // With a null new set, pthread_sigmask only reads; what it captures is the calling thread's
    // mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &state.blocked);
    state.limits.resize(RLIM_NLIMITS);
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource)
        ::getrlimit(static_cast<__rlimit_resource_t>(resource), &state.limits[resource]);
    return state;
}

std::vector<std::string> process_state_changes(const ProcessState& before, const ProcessState& after) {
    std::vector<std::string> changes;
    // Comparing maps instead of the sorted lists gives set, changed and removed variables a line
    // of their own each.
    const auto was = by_name(before.environment), now = by_name(after.environment);
    for (const auto& [name, value] : now) {
        const auto old = was.find(name);
        if (old == was.end())
            changes.push_back("environment: " + name + " set to \"" + value + "\"");
        else if (old->second != value)
            changes.push_back("environment: " + name + " is \"" + value + "\", was \"" + old->second + "\"");
    }
    // This second pass finds names that exist only in the old environment.
    for (const auto& [name, value] : was)
        if (!now.count(name)) changes.push_back("environment: " + name + " removed, was \"" + value + "\"");
    if (before.working_directory != after.working_directory)
        changes.push_back("working directory: " + after.working_directory + ", was " + before.working_directory);
    if (before.umask != after.umask) changes.push_back("umask: " + octal(after.umask) + ", was " + octal(before.umask));
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const auto& old = before.dispositions[signal_number];
        const auto& current = after.dispositions[signal_number];
        if (!same_disposition(old, current))
            changes.push_back("signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) +
                              "): " + handler_text(current) + ", was " + handler_text(old));
        // Blocking is reported apart from the disposition, so one signal can produce two lines.
        if (sigismember(&before.blocked, signal_number) != sigismember(&after.blocked, signal_number))
            changes.push_back("signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) +
                              "): " + (sigismember(&after.blocked, signal_number) ? "blocked" : "unblocked"));
    }
    // Limits are reported by resource number, e.g. "resource limit 7: 256/4096, was 1024/4096".
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource)
        if (!same_limit(before.limits[resource], after.limits[resource]))
            changes.push_back("resource limit " + std::to_string(resource) + ": " + limit_text(after.limits[resource]) +
                              ", was " + limit_text(before.limits[resource]));
    return changes;
}

void restore_process_state(const ProcessState& state) {
    // Capturing first means a disposition or limit that already matches is left untouched.
    const ProcessState now = capture_process_state();
    const auto wanted = by_name(state.environment);
    for (const auto& [name, value] : by_name(now.environment))
        if (!wanted.count(name)) ::unsetenv(name.c_str());
    for (const auto& [name, value] : wanted) ::setenv(name.c_str(), value.c_str(), 1);
    // A failed chdir is ignored, and the directory stays as it is.
    if (now.working_directory != state.working_directory) (void)!::chdir(state.working_directory.c_str());
    ::umask(state.umask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const auto& action = state.dispositions[signal_number];
        // Entries marked SIG_ERR were never read, so there is nothing to put back for them.
        if (action.sa_handler != SIG_ERR && !same_disposition(action, now.dispositions[signal_number]))
            ::sigaction(signal_number, &action, nullptr);
    }
    // The mask is set back every time, and this affects only the calling thread.
    pthread_sigmask(SIG_SETMASK, &state.blocked, nullptr);
    // setrlimit fails when a lowered hard limit cannot be raised again without privilege, and that
    // failure is ignored.
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource)
        if (!same_limit(state.limits[resource], now.limits[resource]))
            ::setrlimit(static_cast<__rlimit_resource_t>(resource), &state.limits[resource]);
}

}  // namespace testkit
