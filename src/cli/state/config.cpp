#include "cli/state/config.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/host/environment.hpp"
#include "core/error.hpp"
#include "core/signals.hpp"

namespace brindlemoor::cli::state {

namespace {

// ---- Reading ----------------------------------------------------------------------------------

// The whole file as text. Throws Error with the I/O failure's text, or why the file was refused
// (a FIFO, a device or an oversized file planted in a cloned tree).
std::string read_text(const fs::path& path) {
    std::string text;
    try {
        text = core::read_file(path, core::kStateFileLimit);
    } catch (const core::SystemError& e) {
        throw core::Error(core::os_error_text(e.error_number()));
    }
    if (!core::valid_utf8(text)) throw core::Error("stream did not contain valid UTF-8");
    return text;
}

template <typename T, typename Parse>
std::optional<T> read_record(const fs::path& path, Parse parse) {
    struct stat info {};
    // No file is no record; a loop of links is a fault to report, not an absence.
    if (::stat(path.c_str(), &info) != 0 && errno != ELOOP) return std::nullopt;
    const core::MessageText shown = core::quoted_part(host::path_display_text(path));
    std::string text = core::with_context("failed to read " + shown, [&] { return read_text(path); });
    return core::with_context("failed to parse " + shown, [&] { return parse(core::parse_json_strict(text), text); });
}

StoredCliSession session_from_json(const core::Json& value, std::string_view text) {
    core::JsonRecord r(value, text);
    StoredCliSession s;
    s.kind = r.text("kind");
    s.coordinator = r.text("coordinator");
    s.tenant = r.text("tenant");
    s.project = r.text("project");
    s.user = r.text("user");
    s.cli_session_credential_kind = r.text("cli_session_credential_kind");
    s.session_secret = r.optional_text("session_secret");
    s.token_expiry_posture = r.text("token_expiry_posture");
    s.expires_at = r.optional_text("expires_at");
    s.provider_tokens_exposed_to_cli = r.boolean("provider_tokens_exposed_to_cli");
    s.provider_tokens_sent_to_nodes = r.boolean("provider_tokens_sent_to_nodes");
    s.created_at_unix_seconds = r.unsigned_integer("created_at_unix_seconds");
    return s;
}

ProjectConfig project_from_json(const core::Json& value, std::string_view text) {
    core::JsonRecord r(value, text);
    ProjectConfig p;
    p.tenant = r.text("tenant");
    p.project = r.text("project");
    p.user = r.text("user");
    p.coordinator = r.optional_text("coordinator");
    return p;
}

// ---- Writing ----------------------------------------------------------------------------------

struct FileMessages {
    core::MessageText open;    // creating the new file
    core::MessageText write;   // writing, flushing or renaming it
    core::MessageText secure;  // setting its mode (empty: nothing to set)
};

// A new file beside `name` in the locked `.brindlemoor`, written and flushed to disk, not in
// place yet: a termination signal never leaves it behind, nor does a kill (it has no name
// where the file system allows that).
struct PreparedFile {
    core::AtomicFile file;
    FileMessages messages;
    int secure_error = 0;  // of the mode set on it, reported once it is in place
};

// The new file is created without following links and with `create_mode`; `final_mode`, when
// given, is set on it before it takes the place of the old file. Each step's failure carries
// the system's text with its number as cause.
PreparedFile prepare_file(int dir, std::string_view name, const std::string& text, mode_t create_mode,
                          std::optional<mode_t> final_mode, FileMessages messages) {
    PreparedFile prepared{
        core::with_os_error(
            messages.open,
            [&] { return core::AtomicFile(dir, std::string(name), create_mode, core::Temporary::Unnamed); }),
        std::move(messages)};
    core::with_os_error(prepared.messages.write, [&] { prepared.file.write(text); });
    if (final_mode) {
        try {
            prepared.file.set_mode(*final_mode);
        } catch (const core::SystemError& e) {
            prepared.secure_error = e.error_number();
        }
    }
    core::with_os_error(prepared.messages.write, [&] { prepared.file.sync(); });
    return prepared;
}

// Puts the prepared file in place of `name`. False when Publish::NoReplace met a file there:
// nothing was replaced then.
bool publish_file(PreparedFile& prepared, core::Publish how = core::Publish::Replace,
                  core::DirectoryFlush flush = core::DirectoryFlush::Now) {
    bool present = false;
    core::with_os_error(prepared.messages.write, [&] {
        try {
            prepared.file.publish(how, flush);
        } catch (const core::SystemError& e) {
            if (how != core::Publish::NoReplace || e.error_number() != EEXIST) throw;
            present = true;
        }
    });
    if (present) return false;
    // The file was created with no more than 0600 already; a failed fchmod only means it may
    // be stricter than asked.
    if (prepared.secure_error != 0) throw core::os_error(prepared.messages.secure, prepared.secure_error);
    return true;
}

PreparedFile prepare_cli_session(const StateLock& lock, const StoredCliSession& session) {
    const core::MessageText shown = core::quoted_part(host::path_display_text(cli_session_path(lock.directory())));
    return prepare_file(lock.state_dir(), kSessionFileName, cli_session_file_text(session), 0600, mode_t{0600},
                        {"failed to open " + shown, "failed to write " + shown, "failed to secure " + shown});
}

PreparedFile prepare_project_config(const StateLock& lock, const ProjectConfig& link) {
    const core::MessageText shown = core::quoted_part(host::path_display_text(project_config_path(lock.directory())));
    // A new link gets the default mode of a new file; an existing one keeps its mode.
    std::optional<mode_t> keep;
    struct stat info {};
    const std::string name(kProjectFileName);
    if (::fstatat(lock.state_dir(), name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) keep = info.st_mode & 07777;
    return prepare_file(lock.state_dir(), name, project_config_file_text(link), 0666, keep,
                        {"failed to write " + shown, "failed to write " + shown, "failed to write " + shown});
}

// ---- Removing ---------------------------------------------------------------------------------

// "failed to read {session.json}" over the system's error.
core::Error session_read_failure(const fs::path& shown_path, int error_number) {
    return core::os_error("failed to read " + core::quoted_part(host::path_display_text(shown_path)), error_number);
}

// What stands at session.json seen through `dir` (AT_FDCWD for a path), links followed. Only a
// name with nothing at it (or under a `.brindlemoor` that is no directory) is nothing; what is
// there but no file to read (a directory, a FIFO, an oversized file) is unreadable. A read that
// fails for a reason of this machine (descriptors, memory, permission, I/O, a loop of links)
// tells nothing of the file: it fails, so that no caller takes it for absent or damaged.
SessionFileFound find_session_file(int dir, const std::string& name, const fs::path& shown_path) {
    try {
        return {SessionFileFound::Kind::Bytes, core::read_file(dir, name, core::kStateFileLimit)};
    } catch (const core::SystemError& e) {
        switch (e.error_number()) {
            case ENOENT:
            case ENOTDIR: return {SessionFileFound::Kind::Nothing, {}};
            case EISDIR: return {SessionFileFound::Kind::Unreadable, core::os_error_text(EISDIR)};
            default: throw session_read_failure(shown_path, e.error_number());
        }
    } catch (const core::FileRefusedError& e) {
        return {SessionFileFound::Kind::Unreadable, e.what()};
    } catch (const std::bad_alloc&) {
        throw session_read_failure(shown_path, ENOMEM);
    }
}

// A failed read of what is there now fails too: the file cannot be told unchanged.
bool remove_if_unchanged(int dir, const std::string& name, const fs::path& shown_path, const SessionFileFound& found) {
    const SessionFileFound now = find_session_file(dir, name, shown_path);
    if (now.kind == SessionFileFound::Kind::Nothing || now != found) return false;
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
        const int error = errno;
        throw core::os_error("failed to remove " + core::quoted_part(host::path_display_text(shown_path)), error);
    }
    return true;
}

}  // namespace

fs::path cli_session_path(const fs::path& directory) { return directory / kStateDirName / kSessionFileName; }
fs::path project_config_path(const fs::path& directory) { return directory / kStateDirName / kProjectFileName; }

std::optional<StoredCliSession> read_cli_session(const fs::path& directory) {
    return read_record<StoredCliSession>(cli_session_path(directory), session_from_json);
}

std::optional<ProjectConfig> read_project_config(const fs::path& directory) {
    return read_record<ProjectConfig>(project_config_path(directory), project_from_json);
}

std::string cli_session_file_text(const StoredCliSession& s) {
    core::OrderedJson out = core::OrderedJson::object();
    out["kind"] = s.kind;
    out["coordinator"] = s.coordinator;
    out["tenant"] = s.tenant;
    out["project"] = s.project;
    out["user"] = s.user;
    out["cli_session_credential_kind"] = s.cli_session_credential_kind;
    if (s.session_secret) out["session_secret"] = *s.session_secret;
    out["token_expiry_posture"] = s.token_expiry_posture;
    out["expires_at"] = s.expires_at ? core::OrderedJson(*s.expires_at) : core::OrderedJson(nullptr);
    out["provider_tokens_exposed_to_cli"] = s.provider_tokens_exposed_to_cli;
    out["provider_tokens_sent_to_nodes"] = s.provider_tokens_sent_to_nodes;
    out["created_at_unix_seconds"] = s.created_at_unix_seconds;
    return core::to_pretty_json(out);
}

std::string project_config_file_text(const ProjectConfig& link) {
    core::OrderedJson out = core::OrderedJson::object();
    out["tenant"] = link.tenant;
    out["project"] = link.project;
    out["user"] = link.user;
    out["coordinator"] = link.coordinator ? core::OrderedJson(*link.coordinator) : core::OrderedJson(nullptr);
    return core::to_pretty_json(out);
}

fs::path write_cli_session(const StateLock& lock, const StoredCliSession& session) {
    PreparedFile prepared = prepare_cli_session(lock, session);
    publish_file(prepared);
    return cli_session_path(lock.directory());
}

fs::path write_cli_session(const fs::path& directory, const StoredCliSession& session) {
    return write_cli_session(lock_state_directory(directory, kSessionFileName), session);
}

core::Error project_link_exists_error(const fs::path& path) {
    return core::Error(core::quoted_part(host::path_display_text(path)) +
                       " already exists; rerun with --yes to update the project link");
}

void write_project_config(const StateLock& lock, const ProjectConfig& link, core::Publish how) {
    PreparedFile prepared = prepare_project_config(lock, link);
    if (!publish_file(prepared, how)) throw project_link_exists_error(project_config_path(lock.directory()));
}

void write_project_config(const fs::path& directory, const ProjectConfig& link, core::Publish how) {
    write_project_config(lock_state_directory(directory, kProjectFileName), link, how);
}

void write_cli_session_and_link(const StateLock& lock, const StoredCliSession& session, const ProjectConfig& link) {
    // Everything that takes time or can fail for want of room is done before either file is
    // in place: both are written, flushed and named. The two renames then follow one another
    // with the termination signals held and nothing between them, not even the directory's
    // flush, so that a SIGTERM leaves the old pair or the new one, and a SIGKILL can only come
    // within the two renames.
    PreparedFile session_file = prepare_cli_session(lock, session);
    PreparedFile link_file = prepare_project_config(lock, link);
    const core::TerminationSignalsHeld held;
    core::with_os_error(session_file.messages.write, [&] { session_file.file.stage(); });
    core::with_os_error(link_file.messages.write, [&] { link_file.file.stage(); });
    publish_file(session_file, core::Publish::Replace, core::DirectoryFlush::Later);
    try {
        publish_file(link_file, core::Publish::Replace, core::DirectoryFlush::Later);
    } catch (...) {
        session_file.file.flush_directory();
        throw;
    }
    session_file.file.flush_directory();
}

void write_cli_session_and_link(const fs::path& directory, const StoredCliSession& session, const ProjectConfig& link) {
    write_cli_session_and_link(lock_state_directory(directory, kSessionFileName), session, link);
}

SessionFileFound find_cli_session_file(const fs::path& directory) {
    const fs::path path = cli_session_path(directory);
    return find_session_file(AT_FDCWD, path.native(), path);
}

std::optional<StoredCliSession> parse_cli_session(const SessionFileFound& found) {
    if (found.kind != SessionFileFound::Kind::Bytes || !core::valid_utf8(found.detail)) return std::nullopt;
    try {
        return session_from_json(core::parse_json_strict(found.detail), found.detail);
    } catch (const core::Error&) {
        // Only bytes that are no stored session; a shortage of memory is no verdict on them.
        return std::nullopt;
    }
}

SessionFileRemoval::SessionFileRemoval(const fs::path& directory) : directory_(directory) {
    core::OwnedDescriptor dir(-1);
    try {
        dir = core::open_directory(directory / kStateDirName, 1, core::Missing::Fail);
    } catch (const core::DirectoryError& e) {
        if (e.symbolic_link()) {
            way_ = Way::ThroughLink;
            return;
        }
        // No `.brindlemoor` is no session; one that cannot be opened (short of descriptors) may
        // hold one.
        if (e.error_number() == ENOENT || e.error_number() == ENOTDIR) return;
        throw session_read_failure(cli_session_path(directory), e.error_number());
    }
    if (::faccessat(dir.get(), ".", W_OK, AT_EACCESS) != 0) {
        way_ = Way::Unlocked;
        state_dir_ = std::move(dir);
        return;
    }
    lock_.emplace(std::move(dir), directory);
    way_ = Way::Locked;
}

SessionFileRemoval::~SessionFileRemoval() { core::unregister_temporary_file(termination_slot_); }

SessionFileFound SessionFileRemoval::find() {
    // Nothing was there to revoke: a session that has appeared since is another command's.
    if (way_ == Way::Nothing) return {};
    int removal_dir = -1;
    if (way_ == Way::Locked) {
        held_.emplace(std::move(*lock_).take());
        lock_.reset();
        removal_dir = held_->state_dir();
    } else if (way_ == Way::ThroughLink) {
        // Where the link leads now, as the removal's path does.
        const fs::path state_dir = directory_ / kStateDirName;
        state_dir_ = core::OwnedDescriptor(::open(state_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        removal_dir = state_dir_.get();
    }
    SessionFileFound found = find_cli_session_file(directory_);
    if (found.kind != SessionFileFound::Kind::Nothing && removal_dir >= 0) {
        static const std::string kName(kSessionFileName);
        termination_slot_ = core::register_temporary_file(removal_dir, kName.c_str());
    }
    return found;
}

bool SessionFileRemoval::remove(const SessionFileFound& found) && {
    if (way_ == Way::Nothing || found.kind == SessionFileFound::Kind::Nothing) return false;
    // Whatever happens here, the file found is no longer the termination handler's to remove.
    struct Unregister {
        int& slot;
        ~Unregister() { core::unregister_temporary_file(std::exchange(slot, -1)); }
    } unregister{termination_slot_};
    const fs::path path = cli_session_path(directory_);
    const std::string name(kSessionFileName);
    switch (way_) {
        case Way::ThroughLink: return remove_if_unchanged(AT_FDCWD, path.native(), path, found);
        case Way::Unlocked:
            // The removal meets the refusal there as it did before.
            return remove_if_unchanged(state_dir_.get(), name, path, found);
        case Way::Locked:
        case Way::Nothing: break;
    }
    if (!held_) held_.emplace(std::move(*lock_).take());
    return remove_if_unchanged(held_->state_dir(), name, path, found);
}

core::Json project_config_json(const ProjectConfig& link) {
    return core::Json{{"coordinator", core::text_or_null(link.coordinator)},
                      {"project", link.project},
                      {"tenant", link.tenant},
                      {"user", link.user}};
}

std::string effective_scope_value(std::string_view option, const std::optional<std::string>& linked,
                                  std::string_view default_value) {
    if (option != default_value) return std::string(option);
    return linked ? *linked : std::string(option);
}

CliScopeArgs effective_project_scope(CliScopeArgs options, const std::optional<ProjectConfig>& link) {
    CliScopeArgs scope = options;
    if (!scope.coordinator && link && link->coordinator) scope.coordinator = link->coordinator;
    auto linked = [&](std::string ProjectConfig::*field) -> std::optional<std::string> {
        return link ? std::optional<std::string>((*link).*field) : std::nullopt;
    };
    scope.tenant = effective_scope_value(options.tenant, linked(&ProjectConfig::tenant), kDefaultTenant);
    scope.project = effective_scope_value(options.project, linked(&ProjectConfig::project), kDefaultProject);
    scope.user = effective_scope_value(options.user, linked(&ProjectConfig::user), kDefaultUser);
    return scope;
}

const StoredCliSession* stored_session_for_coordinator(std::string_view endpoint,
                                                       const std::optional<StoredCliSession>& session) {
    if (!session || !session->session_secret) return nullptr;
    if (endpoint_identity_or_none(session->coordinator) != endpoint_identity_or_none(endpoint)) return nullptr;
    return &*session;
}

}  // namespace brindlemoor::cli::state
