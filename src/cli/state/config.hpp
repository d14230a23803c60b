#pragma once
// The per-directory state under `.brindlemoor`: the stored CLI session (`session.json`, which
// holds the bearer secret) and the project link (`project.json`), and the rules that combine
// a link with the scope options.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/state/lock.hpp"
#include "cli/state/scope.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::state {

namespace fs = std::filesystem;

inline constexpr std::string_view kStateDirName = ".brindlemoor";
inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kProjectFileName = "project.json";
// Where the node credentials are, one file per node id.
inline constexpr std::string_view kNodeCredentialDirName = "nodes";

// The stored CLI session; fields in file order.
struct StoredCliSession {
    std::string kind;
    std::string coordinator;
    std::string tenant;
    std::string project;
    std::string user;
    std::string cli_session_credential_kind;
    std::optional<std::string> session_secret;  // none: not an authenticated session
    std::string token_expiry_posture;
    std::optional<std::string> expires_at;
    bool provider_tokens_exposed_to_cli = false;
    bool provider_tokens_sent_to_nodes = false;
    std::uint64_t created_at_unix_seconds = 0;

    bool operator==(const StoredCliSession&) const = default;
};

// The project link; fields in file order.
struct ProjectConfig {
    std::string tenant;
    std::string project;
    std::string user;
    std::optional<std::string> coordinator;

    bool operator==(const ProjectConfig&) const = default;
};

fs::path cli_session_path(const fs::path& directory);
fs::path project_config_path(const fs::path& directory);

// None when the file's metadata cannot be read (no file). Fails with "failed to read PATH"
// or "failed to parse PATH", the cause after it.
std::optional<StoredCliSession> read_cli_session(const fs::path& directory);
std::optional<ProjectConfig> read_project_config(const fs::path& directory);

// Writes a new file beside the old one (session: mode 0600 from the start), flushes it and
// renames it into place, so the old file stays whole on failure and a link planted at the
// path is replaced, never written through. Returns the path of session.json. Called with the
// lock of `.brindlemoor` held (lock_state_directory), whose descriptor every step goes through,
// so a link swapped in at `.brindlemoor` after the check changes nothing. The new file has no
// name until it is in place where the file system allows that; temporary files of the state
// files that a killed writer left are removed first.
fs::path write_cli_session(const StateLock& lock, const StoredCliSession& session);
// The same for a lone write: takes the lock itself. A `.brindlemoor` that is a symbolic link
// (planted by a cloned repository) would carry the session secret wherever it points: then
// nothing is created or written and this fails with "refusing to store session.json through
// symbolic-link directory PATH".
fs::path write_cli_session(const fs::path& directory, const StoredCliSession& session);
// The same for project.json ("refusing to store project.json through symbolic-link directory
// PATH"). With Publish::NoReplace a link already there, even one written meanwhile by a client
// that takes no lock, is kept and the write fails with project_link_exists_error.
void write_project_config(const StateLock& lock, const ProjectConfig& link, core::Publish how = core::Publish::Replace);
void write_project_config(const fs::path& directory, const ProjectConfig& link,
                          core::Publish how = core::Publish::Replace);
// A sign-in's session and link as one step: both new files are written, flushed and named
// first, then renamed into place one right after the other, session first, with the
// termination signals held, and the directory flushed once after both: no SIGINT, SIGTERM or
// SIGHUP leaves one without the other, and nothing but the two renames stands between the old
// pair and the new one. A link that cannot be put in place fails as write_project_config does,
// after the session is in place.
void write_cli_session_and_link(const StateLock& lock, const StoredCliSession& session, const ProjectConfig& link);
// The same for a lone write: takes the lock itself (refusal and messages as the writers above).
void write_cli_session_and_link(const fs::path& directory, const StoredCliSession& session, const ProjectConfig& link);

// What logout found at session.json, to remove only that: nothing (no file at the name, a
// dangling link, no `.brindlemoor` directory), something that is no file to read (`detail` says
// what: a directory, a FIFO, an oversized file) or the bytes it holds.
struct SessionFileFound {
    enum class Kind { Nothing, Unreadable, Bytes };
    Kind kind = Kind::Nothing;
    std::string detail;

    bool operator==(const SessionFileFound&) const = default;
};
// Read through the path, links followed, as read_cli_session reads. A read that fails for a
// reason of this machine (descriptors, memory, permission, I/O, a loop of links) fails with
// "failed to read PATH" and the system's error: it shows neither an absent nor a damaged file.
SessionFileFound find_cli_session_file(const fs::path& directory);
// The session in what was found; none when it holds no bytes or they are no stored session.
std::optional<StoredCliSession> parse_cli_session(const SessionFileFound& found);

// Logout's removal of session.json, settled before it asks the coordinator anything: a lock
// that cannot be had must stop logout before it revokes a session it then could not remove.
class SessionFileRemoval {
public:
    // Opens `.brindlemoor` (never made) and, where the removal will lock it, its lock file,
    // checked: fails as the lock does ("failed to lock PATH: ..."), or, for a `.brindlemoor` that
    // is there and cannot be opened, as find_cli_session_file does. A `.brindlemoor` that is a
    // symbolic link (planted by a cloned repository) holds no lock of ours: the file behind it
    // goes without one, by the same rule, as does one in a directory that cannot be changed
    // (read-only), which no command of ours changes meanwhile either.
    explicit SessionFileRemoval(const fs::path& directory);
    ~SessionFileRemoval();
    SessionFileRemoval(const SessionFileRemoval&) = delete;
    SessionFileRemoval& operator=(const SessionFileRemoval&) = delete;

    // What stands at session.json now (find_cli_session_file, whose failure it shares); nothing
    // when there was no `.brindlemoor` when the removal was settled: a session stored since is
    // another command's.
    // Where the removal is locked, the lock is taken first (waited for as every command waits)
    // and held until the removal, so the revocation in between is of the file that goes, and a
    // logout stopped while it waits has revoked nothing. From here on SIGINT, SIGTERM, SIGHUP or
    // SIGQUIT removes the file found before the client ends (not one behind a directory that
    // cannot be changed): a logout interrupted while it revokes leaves no session that the
    // coordinator may have revoked.
    SessionFileFound find();
    // Removes session.json when it still is what `found` saw, and only then: a session stored
    // meanwhile by a writer that takes no lock stays. True when a file was removed. Fails with
    // "failed to remove PATH" and the system's error, or as find_cli_session_file when what is
    // there now cannot be read: the file then stays, since it cannot be told unchanged.
    bool remove(const SessionFileFound& found) &&;

private:
    enum class Way { Nothing, ThroughLink, Unlocked, Locked };
    fs::path directory_;
    Way way_ = Way::Nothing;
    core::OwnedDescriptor state_dir_{-1};   // Unlocked; ThroughLink, once found
    std::optional<PendingStateLock> lock_;  // Locked, until found
    std::optional<StateLock> held_;         // Locked, once found
    int termination_slot_ = -1;             // the file found, removed at a termination signal
};

// "{link path} already exists; rerun with --yes to update the project link".
core::Error project_link_exists_error(const fs::path& path);

// The exact file texts (two-space indent, field order, no trailing newline).
std::string cli_session_file_text(const StoredCliSession& session);
std::string project_config_file_text(const ProjectConfig& link);

// The report form of a link: coordinator (null when none), project, tenant, user.
core::Json project_config_json(const ProjectConfig& link);

// The option when it differs from its default, else the linked value when there is one.
std::string effective_scope_value(std::string_view option, const std::optional<std::string>& linked,
                                  std::string_view default_value);

// Scope options completed from the link: coordinator from the option, else the link's;
// tenant, project and user by effective_scope_value; json copied.
CliScopeArgs effective_project_scope(CliScopeArgs options, const std::optional<ProjectConfig>& link);

// The stored session when it holds a secret and belongs to this endpoint (same endpoint
// identity); else nullptr.
const StoredCliSession* stored_session_for_coordinator(std::string_view endpoint,
                                                       const std::optional<StoredCliSession>& session);

}  // namespace brindlemoor::cli::state
