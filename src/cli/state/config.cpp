#include "cli/state/config.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/host/environment.hpp"
#include "core/error.hpp"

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

core::Error linked_state_dir_refusal(std::string_view file, const fs::path& dir) {
    return core::Error("refusing to store " + std::string(file) + " through symbolic-link directory " +
                       core::quoted_part(host::path_display_text(dir)));
}

// `.brindlemoor` in the directory, made when absent and opened without following a link: one
// planted by a cloned repository (or swapped in meanwhile) would carry `file` wherever it
// points, so it is refused instead.
core::OwnedDescriptor open_state_dir(const fs::path& directory, std::string_view file) {
    try {
        return core::open_directory(directory / kStateDirName, 1);
    } catch (const core::DirectoryError& e) {
        if (e.symbolic_link()) throw linked_state_dir_refusal(file, e.path());
        throw core::Error("failed to create " + core::quoted_part(host::path_display_text(e.path())),
                          std::make_exception_ptr(core::Error(e.what())));
    }
}

struct FileMessages {
    core::MessageText open;    // creating the new file
    core::MessageText write;   // writing, flushing or renaming it
    core::MessageText secure;  // setting its mode (empty: nothing to set)
};

// Writes `text` to a new file in the open directory `dir` and renames it over `name`. The new
// file is created without following links and with `create_mode`; `final_mode`, when given, is
// set on it before it takes the place of the old file. False when Publish::NoReplace met a
// file at `name`: nothing was replaced then.
bool replace_file(int dir, std::string_view name, const std::string& text, mode_t create_mode,
                  std::optional<mode_t> final_mode, const FileMessages& messages,
                  core::Publish how = core::Publish::Replace) {
    // Each step's failure carries the system's text with its number as cause.
    const auto step = [](const core::MessageText& message, auto&& f) {
        try {
            return f();
        } catch (const core::SystemError& e) {
            throw core::Error(message, std::make_exception_ptr(core::Error(core::os_error_text(e.error_number()))));
        }
    };
    core::AtomicFile file = step(messages.open, [&] { return core::AtomicFile(dir, std::string(name), create_mode); });
    step(messages.write, [&] { file.write(text); });
    int secure_error = 0;
    if (final_mode) {
        try {
            file.set_mode(*final_mode);
        } catch (const core::SystemError& e) {
            secure_error = e.error_number();
        }
    }
    bool present = false;
    step(messages.write, [&] {
        try {
            file.publish(how);
        } catch (const core::SystemError& e) {
            if (how != core::Publish::NoReplace || e.error_number() != EEXIST) throw;
            present = true;
        }
    });
    if (present) return false;
    // The file was created with no more than 0600 already; a failed fchmod only means it may
    // be stricter than asked.
    if (secure_error != 0)
        throw core::Error(messages.secure, std::make_exception_ptr(core::Error(core::os_error_text(secure_error))));
    return true;
}

}  // namespace

fs::path cli_session_path(const fs::path& directory) {
    return directory / kStateDirName / kSessionFileName;
}
fs::path project_config_path(const fs::path& directory) {
    return directory / kStateDirName / kProjectFileName;
}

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

fs::path write_cli_session(const fs::path& directory, const StoredCliSession& session) {
    const fs::path path = cli_session_path(directory);
    const core::OwnedDescriptor dir = open_state_dir(directory, kSessionFileName);
    const core::MessageText shown = core::quoted_part(host::path_display_text(path));
    replace_file(dir.get(), kSessionFileName, cli_session_file_text(session), 0600, mode_t{0600},
                 {"failed to open " + shown, "failed to write " + shown, "failed to secure " + shown});
    return path;
}

core::Error project_link_exists_error(const fs::path& path) {
    return core::Error(core::quoted_part(host::path_display_text(path)) +
                       " already exists; rerun with --yes to update the project link");
}

void write_project_config(const fs::path& directory, const ProjectConfig& link, core::Publish how) {
    const fs::path path = project_config_path(directory);
    const core::OwnedDescriptor dir = open_state_dir(directory, kProjectFileName);
    const core::MessageText shown = core::quoted_part(host::path_display_text(path));
    // A new link gets the default mode of a new file; an existing one keeps its mode.
    std::optional<mode_t> keep;
    struct stat info {};
    const std::string name(kProjectFileName);
    if (::fstatat(dir.get(), name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) keep = info.st_mode & 07777;
    if (!replace_file(dir.get(), name, project_config_file_text(link), 0666, keep,
                      {"failed to write " + shown, "failed to write " + shown, "failed to write " + shown}, how))
        throw project_link_exists_error(path);
}

void refuse_linked_state_dir(const fs::path& directory, std::string_view file) {
    const fs::path dir = directory / kStateDirName;
    struct stat info {};
    if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) throw linked_state_dir_refusal(file, dir);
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
