#pragma once
// The per-directory state under `.brindlemoor`: the stored CLI session (`session.json`, which
// holds the bearer secret) and the project link (`project.json`), and the rules that combine
// a link with the scope options.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/state/scope.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::state {

namespace fs = std::filesystem;

inline constexpr std::string_view kStateDirName = ".brindlemoor";
inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kProjectFileName = "project.json";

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
// path is replaced, never written through. Returns the path of session.json.
// A `.brindlemoor` that is a symbolic link (planted by a cloned repository) would carry the
// session secret wherever it points: then nothing is created or written and this fails with
// "refusing to store session.json through symbolic-link directory PATH". The directory is
// opened once without following a link and written through that handle, so a link swapped in
// after the check changes nothing.
fs::path write_cli_session(const fs::path& directory, const StoredCliSession& session);
// The same for project.json ("refusing to store project.json through symbolic-link directory
// PATH"). With Publish::NoReplace a link already there, even one written meanwhile by another
// run, is kept and the write fails with project_link_exists_error.
void write_project_config(const fs::path& directory, const ProjectConfig& link,
                          core::Publish how = core::Publish::Replace);
// Fails with the refusal above for `file` when `.brindlemoor` is a symbolic link now: for a
// command that would otherwise act elsewhere first and only then meet it at the write.
void refuse_linked_state_dir(const fs::path& directory, std::string_view file);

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
