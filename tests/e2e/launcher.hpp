#pragma once
// The client started by parents other than the test kit's own: one that passes on what a
// process keeps across exec (a signal it ignores, a resource limit), and an interactive shell
// with job control that runs it as a job at a pseudo-terminal.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "testkit.hpp"

namespace e2e {

// Where the parent points the client's standard output instead of the pipe the run captures.
enum class StandardOutput {
    Captured,
    Full,        // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1 at all
    ReaderGone,  // a pipe whose read end is already closed
};

// What the parent leaves the client across exec.
struct Inherited {
    bool child_signal_ignored = false;      // SIGCHLD set to SIG_IGN
    std::vector<int> ignored_signals;       // each set to SIG_IGN (nohup, a background job)
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, in bytes
    StandardOutput output = StandardOutput::Captured;

    static Inherited with_child_signal_ignored() {
        Inherited inherited;
        inherited.child_signal_ignored = true;
        return inherited;
    }
    static Inherited with_signals_ignored(std::vector<int> signals) {
        Inherited inherited;
        inherited.ignored_signals = std::move(signals);
        return inherited;
    }
    static Inherited with_output(StandardOutput output) {
        Inherited inherited;
        inherited.output = output;
        return inherited;
    }
    static Inherited with_file_size_limit(rlim_t bytes) {
        Inherited inherited;
        inherited.file_size_limit = bytes;
        return inherited;
    }
};

// Runs the program `argv` (argv[0] a path) as testkit::run_program does (the working directory,
// the environment, standard input from `stdin_text`, output captured through pipes, which no
// file size limit reaches, standard output only with StandardOutput::Captured), from a parent
// that forks, sets up `inherited` and execs. A program
// still running after `options.timeout_seconds` (60 when not given) is killed.
testkit::CliResult run_program_inheriting(const std::vector<std::string>& argv, const testkit::CliOptions& options,
                                          const Inherited& inherited);
// The same for the client with `args`.
testkit::CliResult run_cli_inheriting(const std::vector<std::string>& args, const testkit::CliOptions& options,
                                      const Inherited& inherited);

// Everything a pseudo-terminal's master end `master` has to read now (what the terminal has
// shown and nobody read yet), without waiting.
std::string terminal_output(int master);

// A shell with job control, as a child of the test: it leads a session whose controlling
// terminal is a pseudo-terminal of its own and runs the client there as a job (a process group
// of its own, the terminal's foreground group). The test keeps the terminal open to read its
// settings and what it shows.
class JobControlShell {
public:
    // Starts the client with `args` (working directory and environment from `options`).
    JobControlShell(const std::vector<std::string>& args, const testkit::CliOptions& options);
    ~JobControlShell();
    JobControlShell(const JobControlShell&) = delete;
    JobControlShell& operator=(const JobControlShell&) = delete;

    pid_t client() const { return client_; }
    // The terminal's local modes (echo, canonical input) as they are now.
    bool echo() const;
    bool canonical() const;
    // Everything the terminal has shown so far and not yet read.
    std::string screen() const;

    struct Ending {
        bool stopped = false;  // the job stopped on Ctrl-Z
        int wait_status = -1;  // how it ended after `kill %1`, -1 when it had not within the bound
    };
    // What the user does at the prompt: Ctrl-Z (SIGTSTP to the job, the stop awaited), the
    // shell takes the terminal back and gives it its own settings (no echo, no canonical input,
    // as a line editor does), then `kill %1`: SIGTERM and SIGCONT to the job. Waits up to
    // `seconds` for the job's end; one that has not ended by then is killed. Once only.
    Ending stop_then_kill(unsigned seconds = 10);

    // Instead, Ctrl-Z at the prompt of a shell that leaves the terminal's settings as the
    // stopped job left them (as dash does): SIGTSTP to the job, the stop awaited and the
    // terminal taken back. True when the job stopped. Once only; then `resume`.
    bool stop(unsigned seconds = 10);
    // `fg`: the terminal is the job's again, then SIGCONT.
    void resume();
    // Keys typed at the terminal.
    void type(const std::string& keys) const;
    // The raw wait status of the job's end after `resume`, -1 when it had not ended within the bound.
    int wait_end();
    // What the terminal showed while the shell waited for the job.
    const std::string& shown() const { return shown_; }

private:
    bool read_report(void* into, std::size_t size, unsigned seconds);

    int master_ = -1;
    int slave_ = -1;
    int command_ = -1;  // to the shell
    int report_ = -1;   // from the shell
    pid_t shell_ = -1;
    pid_t client_ = -1;
    unsigned seconds_ = 10;
    std::string shown_;
};

}  // namespace e2e
