#pragma once
// Inspection of a project before anything is compiled, the pre-schedule diagnostics that gate a
// build, the bundle directory a build writes, and the descriptor records that the task and
// entrypoint attributes leave in the compiled module.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "core/bundle.hpp"
#include "core/digest.hpp"
#include "core/environment.hpp"
#include "core/json.hpp"
#include "core/source.hpp"

namespace brindlemoor {

inline constexpr std::string_view task_descriptor_section = "brindlemoor.tasks";
inline constexpr std::string_view entrypoint_descriptor_section = "brindlemoor.entrypoints";

// One row per source provider: whether it can serve this checkout and whether it is active.
struct SourceProviderStatus {
    std::string provider;  // "filesystem", "git", "custom" or a custom id
    std::string status;    // "enabled", "disabled", "missing" or "unsupported"
    bool active = false;
    std::string reason;

    Json to_json() const;  // the two coordinator flags are always false
};

// The row of a built-in (or custom) provider from its three facts.
SourceProviderStatus builtin_source_provider_status(const SourceProviderKind& kind, bool available, bool disabled,
                                                    bool active);
// The always-present row of the unconfigured custom provider.
SourceProviderStatus unconfigured_custom_source_provider_status();
// The row of an active custom provider, which this client cannot serve.
SourceProviderStatus unsupported_custom_source_provider_status(const std::string& id);

// An environment reference in a Rust input that names no environment of the project.
struct EnvironmentDiagnosticReport {
    std::string path;  // project-relative input path
    EnvironmentReference reference;
    std::string message;

    static EnvironmentDiagnosticReport from_diagnostic(const EnvironmentDiagnostic& diagnostic, std::string path);
    Json to_json() const;
};

// A fact found before scheduling: "error" stops a build before cargo runs, "info" informs.
struct CliDiagnostic {
    std::string severity;
    std::string category;  // "environment", "source_provider" or "capability"
    std::string code;
    std::string message;
    std::vector<std::string> next_actions;

    Json to_json() const;
};

void append_missing_environment_diagnostics(std::vector<CliDiagnostic>& out,
                                            const std::vector<EnvironmentDiagnosticReport>& reports);
void append_source_provider_diagnostics(std::vector<CliDiagnostic>& out,
                                        const std::vector<SourceProviderStatus>& rows);
void append_capability_requirement_diagnostics(std::vector<CliDiagnostic>& out,
                                               const std::vector<EnvironmentResource>& environments);

// What an inspection reports about the bundle a build would produce.
struct BundleInspection {
    std::filesystem::path project;  // the root exactly as chosen
    std::vector<SourceProviderKind> default_source_providers;
    SourceProviderManifest source_provider_manifest;
    std::vector<SourceProviderStatus> source_provider_statuses;
    std::vector<EnvironmentDiagnosticReport> environment_diagnostics;
    std::vector<CliDiagnostic> pre_schedule_diagnostics;
    BundleMetadata metadata;

    // Throws JsonError "path contains invalid UTF-8 characters" for a root (or environment
    // path) that is not valid UTF-8.
    Json to_json() const;
};

// The report form the front end prints (the same as `to_json`).
Json to_report_json(const BundleInspection& inspection);

// The handler of `inspect` and `bundle inspect`; reads files, runs nothing, writes nothing.
BundleInspection bundle_inspection(const BundleInspectArgs& args, const std::filesystem::path& working_directory);

// What the compile step of a build yields.
struct CompiledWasm {
    std::string module;  // the final bytes, environments section appended
    std::string package;
    std::string target;
    std::filesystem::path module_source;  // the compiled file in cargo's target directory
};

// The records of every custom section named `section_name` (walking nested modules and
// components), split at NUL and newline bytes, each piece one JSON value, sorted stably by
// `name` (records without a text name first). Throws the reader's error for a malformed
// module and "invalid descriptor record in Wasm custom section <name>" for a bad piece.
std::vector<Json> descriptor_records(std::string_view module_bytes, std::string_view section_name);

// Writes the eight bundle files into `directory` (manifest.json last) and returns the bundle
// artifact object. Nothing is removed on failure.
Json write_bundle(const std::filesystem::path& directory, const CompiledWasm& compiled, const Digest& digest,
                  const BundleInspection& inspection, const std::vector<Json>& tasks,
                  const std::vector<Json>& entrypoints);

// Writes the value as two-space indented JSON and one newline; fails with
// "failed to write <path>" and the system's error as cause.
void write_json(const std::filesystem::path& path, const Json& value);

// The path as JSON text; throws JsonError "path contains invalid UTF-8 characters".
std::string path_json_text(const std::filesystem::path& path);

}  // namespace brindlemoor
