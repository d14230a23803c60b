#pragma once
// Shared helpers of the unit and e2e tests: temporary directories whose names can hold no
// word the error classifier reacts to, file helpers, and running the real program.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace testkit {

namespace fs = std::filesystem;

// A fresh directory under the system temp directory, removed with everything in it when the
// value goes away. Its name is made of letters that cannot spell any classifier word
// (no digits, no vowels, none of d n s t).
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "bm");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Sets the process umask for the lifetime of the guard.
class UmaskGuard {
public:
    explicit UmaskGuard(unsigned mask);
    ~UmaskGuard();
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    unsigned previous_;
};

// Makes `directory` the working directory for the lifetime of the guard. Declared after the
// TempDir it enters, so that the earlier directory is back before that one is removed: a test
// left in a removed directory makes later ones fail on relative paths.
class WorkingDirectoryGuard {
public:
    explicit WorkingDirectoryGuard(const fs::path& directory);
    ~WorkingDirectoryGuard();
    WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
    WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

private:
    fs::path previous_;
};

void write_file(const fs::path& path, const std::string& content);  // creates parent directories
std::string read_file(const fs::path& path);
// The permission bits of the path itself (links not followed).
unsigned file_mode(const fs::path& path);
// The names in a directory, sorted.
std::vector<std::string> directory_entries(const fs::path& dir);

struct CliResult {
    int exit_code = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct CliOptions {
    std::optional<fs::path> cwd;
    std::map<std::string, std::string> env;  // added to the environment
    std::vector<std::string> env_unset;
    std::optional<fs::path> stdout_path;    // send standard output to this file instead of capturing it
    std::optional<std::string> stdin_text;  // standard input (else the null device)
    std::optional<fs::path> stdin_path;     // standard input read from this file or device
    // Kill the program after this many seconds (it then ends with status 124), for a run that a
    // fault could make block.
    std::optional<unsigned> timeout_seconds;
    // BackgroundProgram only: the program leads a process group of its own. A stop signal stops
    // it by its default action wherever the test runs: a group whose leader's parent is outside
    // it is never orphaned, and the system discards such a stop in an orphaned group.
    bool own_process_group = false;
};

// Runs build/brindlemoor with the arguments.
CliResult run_cli(const std::vector<std::string>& args, const CliOptions& options = {});
// Runs any program.
CliResult run_program(const std::vector<std::string>& argv, const CliOptions& options = {});

// A program started in the background (`argv[0]` is its path), for a test that signals it
// midway or needs it running beside the client. Its output goes to files and is read once it
// has ended; standard input is `stdin_path` or the null device (no `stdin_text`, no time-out).
// A program still running when the value goes away is killed.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv, const CliOptions& options = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    pid_t pid() const { return pid_; }
    // Sends the signal to the program's pid alone.
    void signal(int signal_number) const;
    // Waits for its end; one still running after `seconds` is killed (then `signal` is SIGKILL).
    CliResult wait(unsigned seconds = 20);
    // What it has written to standard output so far.
    std::string out_so_far() const;
    // What it has written to standard error so far.
    std::string err_so_far() const;

private:
    TempDir scratch_{"bm-bg"};
    pid_t pid_ = -1;
};

// Puts the file at `path` (opened with `flags`, created 0644) in place of descriptor `target`
// until the value goes away.
class Redirect {
public:
    Redirect(int target, const fs::path& path, int flags);
    ~Redirect();
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int target_;
    int saved_ = -1;
};

// The client started in the background.
class BackgroundCli : public BackgroundProgram {
public:
    explicit BackgroundCli(const std::vector<std::string>& args, const CliOptions& options = {});
};

// Asks `condition` every 10 ms until it holds (true) or `seconds` have passed (false).
bool eventually(const std::function<bool()>& condition, double seconds = 10);
// True while the process runs: a zombie waiting for its parent counts as ended.
bool process_running(pid_t pid);
// The state letter of /proc/PID/stat ('S', 'R', 'T' for stopped, 'Z', ...), or '\0' when the
// process is gone.
char process_state(pid_t pid);

// Sets an environment variable (or, given nothing, removes it) for the lifetime of the value;
// the earlier state comes back after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Each of `names` set to its value in `values`, or removed when it has none, for the lifetime
// of the value; the earlier state comes back after.
class ScopedEnvSet {
public:
    ScopedEnvSet(const std::vector<std::string>& names, const std::map<std::string, std::string>& values);

private:
    std::vector<std::unique_ptr<ScopedEnv>> scopes_;
};

// A loopback TCP port that refuses every connection: bound for the value's lifetime and never
// listening, so that no other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }
    std::string endpoint() const;  // "127.0.0.1:PORT"

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback TCP port that listens but whose accept queue is full: connections that are never
// accepted fill it, so the system drops every further connection attempt and a connect to it
// waits until the client gives up.
class FullBacklogPort {
public:
    FullBacklogPort();
    ~FullBacklogPort();
    FullBacklogPort(const FullBacklogPort&) = delete;
    FullBacklogPort& operator=(const FullBacklogPort&) = delete;
    std::string endpoint() const;  // "127.0.0.1:PORT"

private:
    int listener_ = -1;
    std::vector<int> waiting_;  // the connections that fill the queue
    int port_ = 0;
};

// A loopback TCP peer that never finishes a reply: on each connection it reads the request
// line, then sends one blank every 0.3 s without ever ending the line, until the client goes
// away or the value does (at most two minutes). A client whose read time-out starts again
// at each byte waits on it without end. `silent`: it sends nothing at all, the stalled peer
// of either form (an HTTP request's first line is its request line).
class TricklingPeer {
public:
    explicit TricklingPeer(bool silent = false);
    ~TricklingPeer();
    TricklingPeer(const TricklingPeer&) = delete;
    TricklingPeer& operator=(const TricklingPeer&) = delete;
    std::string endpoint() const;  // "127.0.0.1:PORT"
    // The request lines received so far, without their newlines.
    std::vector<std::string> requests() const;
    // For each connection the client has ended, how long it held it after its request line:
    // the client's own wait, free of the time the program took to start.
    std::vector<std::chrono::steady_clock::duration> holds() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    int port_ = 0;
};

// The Ed25519 key pair of RFC 8032, section 7.1, test 1, as key texts.
inline const std::string rfc8032_private_key = "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
inline const std::string rfc8032_public_key = "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The whole message chain of what f throws, or "<no error>" when it returns.
std::string failure_chain(const std::function<void()>& f);

// What a hostile clone plants where the client reads a whole file, and the reason the reader
// gives when it refuses it.
struct PlantedFile {
    std::string name;
    std::function<void(const fs::path&)> make;  // creates it at the path (the parent must exist)
    std::string cause;
};
// A FIFO, a link to /dev/zero, and a sparse file one byte larger than `limit`.
std::vector<PlantedFile> planted_files(std::size_t limit);

// Text a hostile peer sends to take over a terminal (a window-title sequence, a carriage return,
// DEL, the C1 CSI in UTF-8 and a right-to-left override), and how the readable output and the
// error line show it.
inline const std::string terminal_control_text =
    "\x1b]0;PWNED\x07\r\x7f\xc2\x9b"
    "2J\xe2\x80\xae"
    "fdp.exe";
inline const std::string terminal_control_shown = "\\u001b]0;PWNED\\u0007\\u000d\\u007f\\u009b2J\\u202efdp.exe";
// True when `text` holds a control character other than line feed and tab (C0, DEL, or C1 as
// UTF-8) or a bidirectional control (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
bool holds_terminal_control(std::string_view text);

// Ends the test program with a message if it is still alive `seconds` later, so that a step
// that blocks or never ends (a read of a FIFO or a device) fails in seconds instead of hanging.
class Deadline {
public:
    explicit Deadline(unsigned seconds);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    struct sigaction previous_ {};
};

// Files of this process may not grow beyond `bytes` for the lifetime of the guard, and a write
// past the limit fails with EFBIG instead of ending the process by SIGXFSZ: how a test makes a
// write fail when it runs as root, whom permissions do not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_limit_{};
    struct sigaction previous_action_ {};
};

// The public key text of an Ed25519 private key text (both "ed25519:" + base64 of 32 bytes),
// derived by OpenSSL; empty when the text holds no key.
std::string ed25519_public_key(const std::string& private_key_text);

// A copy of examples/hello at `destination` whose attribute crate is the stand-in crate of
// the source tree (by absolute path), and options that build it with Debian's cargo, offline,
// with a cargo home of its own under `scratch`.
void copy_hello_example(const fs::path& destination);
CliOptions hello_build_options(const fs::path& scratch);

// Paths of the build: the program and the directory where stand-ins land.
fs::path cli_binary();
fs::path build_dir();
fs::path source_dir();

// The text of tests/e2e/golden/NAME.
std::string golden_text(std::string_view name);

// The volatile parts of a readable text (ports, process ids, digests, temporary paths) put to
// fixed stand-ins before it is compared with a golden text: each rule replaces every match of
// its pattern (ECMAScript syntax), rule after rule.
struct Normalisation {
    std::string pattern;
    std::string replacement;
};
std::string normalised(std::string text, const std::vector<Normalisation>& rules);

// The seeds and the kept crashers of one fuzz target (fuzz/corpus/T and fuzz/regressions/T).
std::vector<fs::path> fuzz_inputs(std::string_view target);

}  // namespace testkit
