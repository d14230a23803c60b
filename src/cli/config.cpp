/*
 * Reads and writes the CLI's two state files under the state directory of a given directory: the
 * stored session and the project link. It also merges the link into the scope options. Reading
 * gives nothing when the file cannot be stat'ed. Otherwise it reads the whole file as UTF-8,
 * parses it and checks members through `Record`, with failures wrapped in read or parse context
 * that names the path. Writing serialises members in a fixed order and replaces the file through a
 * same-directory temporary file that is written, synced and renamed over it. The session file ends
 * at mode 0600, while an existing link keeps its mode.
 */
#include "cli/config.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/tools.hpp"
#include "core/error.hpp"

namespace brindlemoor::config {

namespace {

std::string os_error_text(int error_number) {
    // For error number 2 the text is the system's message followed by " (os error 2)".
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// ---- Reading ----------------------------------------------------------------------------------

// The whole file as text. Throws Error with the I/O failure's text.
std::string read_text(const fs::path& path) {
    // `O_CLOEXEC` keeps the descriptor from leaking into any child process started later.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error(os_error_text(errno));
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as failure.
            if (errno == EINTR) continue;
            // `errno` is saved before `close`, which may overwrite it.
            int error = errno;
            ::close(fd);
            throw Error(os_error_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // UTF-8 is checked only after the whole file is read, so a multi-byte character split between
    // two 8192-byte chunks is still accepted.
    if (!valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

// Member checks of a record read from a file: a missing required member and a member of the
// wrong type are errors; optional members may be missing or null. Messages name the member,
// never its value.
class Record {
public:
    // `Record` keeps a reference, so the checked `Json` must outlive it; each parser below uses it
    // within one call.
    explicit Record(const Json& value) : value_(value) {
        if (!value_.is_object()) throw Error("invalid type: expected a JSON object");
    }
    std::string text(const char* key) const {
        const Json& v = required(key);
        if (!v.is_string()) throw Error(std::string("invalid type for field `") + key + "`: expected a string");
        return v.get<std::string>();
    }
    std::optional<std::string> optional_text(const char* key) const {
        auto it = value_.find(key);
        // A missing or null member gives an empty value, while a present member of any other
        // non-string type throws.
        if (it == value_.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw Error(std::string("invalid type for field `") + key + "`: expected a string");
        return it->get<std::string>();
    }
    bool boolean(const char* key) const {
        const Json& v = required(key);
        if (!v.is_boolean()) throw Error(std::string("invalid type for field `") + key + "`: expected a boolean");
        return v.get<bool>();
    }
    std::uint64_t unsigned_integer(const char* key) const {
        const Json& v = required(key);
        // Only non-negative integers pass, so -1 or 1.5 in the file is a type error.
        if (!v.is_number_unsigned()) {
            throw Error(std::string("invalid type for field `") + key + "`: expected an unsigned 64-bit integer");
        }
        return v.get<std::uint64_t>();
    }

private:
    const Json& required(const char* key) const {
        auto it = value_.find(key);
        if (it == value_.end()) throw Error(std::string("missing field `") + key + "`");
        return *it;
    }
    const Json& value_;
};

template <typename T, typename Parse>
std::optional<T> read_record(const fs::path& path, Parse parse) {
    struct stat info {};
    // Any `stat` failure counts as no file. A file that exists but cannot be opened or read throws
    // with read context instead.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    const std::string shown = path_display_text(path);
    std::string text = with_context("failed to read " + shown, [&] { return read_text(path); });
    // Separate contexts let a message tell a read failure from a parse or member failure on the
    // same path.
    return with_context("failed to parse " + shown, [&] { return parse(json::parse_strict(text)); });
}

StoredCliSession session_from_json(const Json& value) {
    // Throws before any member is read when the value is not an object.
    Record r(value);
    StoredCliSession s;
    s.kind = r.text("kind");
    s.coordinator = r.text("coordinator");
    s.tenant = r.text("tenant");
    s.project = r.text("project");
    s.user = r.text("user");
    s.cli_session_credential_kind = r.text("cli_session_credential_kind");
    // Only `session_secret` and `expires_at` may be missing or null; every other member is
    // required.
    s.session_secret = r.optional_text("session_secret");
    s.token_expiry_posture = r.text("token_expiry_posture");
    s.expires_at = r.optional_text("expires_at");
    s.provider_tokens_exposed_to_cli = r.boolean("provider_tokens_exposed_to_cli");
    s.provider_tokens_sent_to_nodes = r.boolean("provider_tokens_sent_to_nodes");
    s.created_at_unix_seconds = r.unsigned_integer("created_at_unix_seconds");
    return s;
}

ProjectConfig project_from_json(const Json& value) {
    Record r(value);
    ProjectConfig p;
    p.tenant = r.text("tenant");
    p.project = r.text("project");
    p.user = r.text("user");
    p.coordinator = r.optional_text("coordinator");
    return p;
}

// ---- Writing ----------------------------------------------------------------------------------

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void create_state_dir(const fs::path& dir) {
    std::error_code ec;
    // `create_directories` reports no error when the directory already exists, so repeated writes
    // succeed.
    fs::create_directories(dir, ec);
    if (ec) {
        throw Error("failed to create " + path_display_text(dir), std::make_exception_ptr(Error(ec.message())));
    }
}

// The three messages let callers word failures differently. The session writer names opening,
// writing and securing apart, while the link writer uses one message for all three.
struct FileMessages {
    std::string open;    // creating the new file
    std::string write;   // writing, flushing or renaming it
    std::string secure;  // setting its mode (empty: nothing to set)
};

// Writes `text` to a new file in the directory of `path` and renames it over `path`. The
// new file is created without following links and with `create_mode`; `final_mode`, when
// given, is set on it before it takes the place of the old file.
void replace_file(const fs::path& path, const std::string& text, mode_t create_mode, std::optional<mode_t> final_mode,
                  const FileMessages& messages) {
    // The process id, a shared counter and a random number make the temporary name unique across
    // processes and threads. `O_EXCL` below still fails if the name exists.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const fs::path dir = path.parent_path();
    const std::string temp_name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++) + "-" + std::to_string(random());
    const fs::path temp = dir / temp_name;

    auto fail = [&](const std::string& message, int error_number) {
        throw Error(message, std::make_exception_ptr(Error(os_error_text(error_number))));
    };

    // `O_NOFOLLOW` with `O_EXCL` means an existing file or link at the temporary name fails the
    // open instead of being written through.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0) fail(messages.open, errno);
    // On any later failure, `abandon` closes and removes the temporary file so no partial file is
    // left behind. It never returns, since `fail` throws.
    auto abandon = [&](const std::string& message, int error_number) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(message, error_number);
    };
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Because `abandon` throws, a negative `n` is never added to `written`.
            abandon(messages.write, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    int secure_error = 0;
    // The mode is set on the descriptor before the rename, so the file never sits at `path` with
    // the create mode. A failure is only recorded here and raised after the replacement is
    // complete.
    if (final_mode && ::fchmod(fd, *final_mode) != 0) secure_error = errno;
    // Syncing before the rename means the name never points at a file whose data has not reached
    // the disk.
    if (::fsync(fd) != 0) abandon(messages.write, errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail(messages.write, error);
    }
    // The temporary file lives in the same directory as `path`, so the rename replaces the old
    // file in one step and readers see either the old text or the new.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail(messages.write, error);
    }
    // Syncing the directory persists the rename itself. Failing to open it is ignored.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);  // best effort: the rename itself has happened
        ::close(dir_fd);
    }
    // The file was created with no more than 0600 already; a failed fchmod only means it may
    // be stricter than asked.
    if (secure_error != 0) fail(messages.secure, secure_error);
}

}  // namespace

fs::path cli_session_path(const fs::path& directory) {
    return directory / kStateDirName / kSessionFileName;
}
fs::path project_config_path(const fs::path& directory) {
    return directory / kStateDirName / kProjectFileName;
}

// Empty when no session file can be stat'ed; a malformed file throws.
std::optional<StoredCliSession> read_cli_session(const fs::path& directory) {
    return read_record<StoredCliSession>(cli_session_path(directory), session_from_json);
}

std::optional<ProjectConfig> read_project_config(const fs::path& directory) {
    return read_record<ProjectConfig>(project_config_path(directory), project_from_json);
}

std::string cli_session_file_text(const StoredCliSession& s) {
    OrderedJson out = OrderedJson::object();
    out["kind"] = s.kind;
    out["coordinator"] = s.coordinator;
    out["tenant"] = s.tenant;
    out["project"] = s.project;
    out["user"] = s.user;
    out["cli_session_credential_kind"] = s.cli_session_credential_kind;
    // An absent secret leaves the member out, while an absent `expires_at` is written as null. The
    // reader accepts both.
    if (s.session_secret) out["session_secret"] = *s.session_secret;
    out["token_expiry_posture"] = s.token_expiry_posture;
    out["expires_at"] = s.expires_at ? OrderedJson(*s.expires_at) : OrderedJson(nullptr);
    out["provider_tokens_exposed_to_cli"] = s.provider_tokens_exposed_to_cli;
    out["provider_tokens_sent_to_nodes"] = s.provider_tokens_sent_to_nodes;
    out["created_at_unix_seconds"] = s.created_at_unix_seconds;
    return json::to_pretty(out);
}

std::string project_config_file_text(const ProjectConfig& link) {
    OrderedJson out = OrderedJson::object();
    out["tenant"] = link.tenant;
    out["project"] = link.project;
    out["user"] = link.user;
    out["coordinator"] = link.coordinator ? OrderedJson(*link.coordinator) : OrderedJson(nullptr);
    return json::to_pretty(out);
}

fs::path write_cli_session(const fs::path& directory, const StoredCliSession& session) {
    const fs::path path = cli_session_path(directory);
    create_state_dir(path.parent_path());
    const std::string shown = path_display_text(path);
    // The session holds a secret, so it is created and finally set to 0600 regardless of any
    // earlier file's mode.
    replace_file(path, cli_session_file_text(session), 0600, mode_t{0600},
                 {"failed to open " + shown, "failed to write " + shown, "failed to secure " + shown});
    return path;
}

void write_project_config(const fs::path& directory, const ProjectConfig& link) {
    const fs::path path = project_config_path(directory);
    create_state_dir(path.parent_path());
    const std::string shown = path_display_text(path);
    // A new link gets the default mode of a new file; an existing one keeps its mode.
    std::optional<mode_t> keep;
    struct stat info {};
    // The mask keeps every permission bit, special bits included; for example, an existing 0640
    // link is rewritten at 0640. A path that is not a regular file leaves `keep` empty, so the new
    // file keeps 0666 as limited by the umask.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) keep = info.st_mode & 07777;
    replace_file(path, project_config_file_text(link), 0666, keep,
                 {"failed to write " + shown, "failed to write " + shown, "failed to write " + shown});
}

Json project_config_json(const ProjectConfig& link) {
    return Json{{"coordinator", optional_json(link.coordinator)},
                {"project", link.project},
                {"tenant", link.tenant},
                {"user", link.user}};
}

// The option wins whenever it differs from its default. An option typed equal to the default
// cannot be told apart from an omitted one, so the linked value replaces it when a link exists.
std::string effective_scope_value(std::string_view option, const std::optional<std::string>& linked,
                                  std::string_view default_value) {
    if (option != default_value) return std::string(option);
    return linked ? *linked : std::string(option);
}

CliScopeArgs effective_project_scope(CliScopeArgs options, const std::optional<ProjectConfig>& link) {
    CliScopeArgs scope = options;
    // The coordinator option wins whenever given; the link's coordinator fills it only when the
    // option is absent.
    if (!scope.coordinator && link && link->coordinator) scope.coordinator = link->coordinator;
    // A pointer to member lets one lambda read the tenant, project or user of the link, or nothing
    // without a link.
    auto linked = [&](std::string ProjectConfig::*field) -> std::optional<std::string> {
        return link ? std::optional<std::string>((*link).*field) : std::nullopt;
    };
    scope.tenant = effective_scope_value(options.tenant, linked(&ProjectConfig::tenant), kDefaultTenant);
    scope.project = effective_scope_value(options.project, linked(&ProjectConfig::project), kDefaultProject);
    scope.user = effective_scope_value(options.user, linked(&ProjectConfig::user), kDefaultUser);
    return scope;
}

std::string default_hosted_coordinator_endpoint() { return std::string(kHostedCoordinatorEndpoint); }

}  // namespace brindlemoor::config
