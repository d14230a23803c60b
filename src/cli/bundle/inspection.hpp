#pragma once
// Inspection of a project before anything is compiled: its source providers, selected inputs,
// environment references, the pre-schedule diagnostics that gate a build, and the metadata of
// the bundle a build would produce.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle.hpp"
#include "core/digest.hpp"
#include "core/environment.hpp"
#include "core/json.hpp"
#include "core/source.hpp"

namespace brindlemoor::cli::bundle {

// One row per source provider: whether it can serve this checkout and whether it is active.
struct SourceProviderStatus {
    std::string provider;  // "filesystem", "git", "custom" or a custom id
    std::string status;    // "enabled", "disabled", "missing" or "unsupported"
    bool active = false;
    std::string reason;

    core::Json to_json() const;  // the two coordinator flags are always false
};

// The row of a built-in (or custom) provider from its three facts.
SourceProviderStatus builtin_source_provider_status(const core::SourceProviderKind& kind, bool available, bool disabled,
                                                    bool active);
// The always-present row of the unconfigured custom provider.
SourceProviderStatus unconfigured_custom_source_provider_status();
// The row of an active custom provider, which this client cannot serve.
SourceProviderStatus unsupported_custom_source_provider_status(const std::string& id);

// An environment reference in a Rust input that names no environment of the project.
struct EnvironmentDiagnosticReport {
    std::string path;  // project-relative input path
    core::EnvironmentReference reference;
    std::string message;

    static EnvironmentDiagnosticReport from_diagnostic(const core::EnvironmentDiagnostic& diagnostic, std::string path);
    core::Json to_json() const;
};

// A fact found before scheduling: "error" stops a build before cargo runs, "info" informs.
struct CliDiagnostic {
    std::string severity;
    std::string category;  // "environment", "source_provider" or "capability"
    std::string code;
    std::string message;
    std::vector<std::string> next_actions;

    core::Json to_json() const;
};

void append_missing_environment_diagnostics(std::vector<CliDiagnostic>& out,
                                            const std::vector<EnvironmentDiagnosticReport>& reports);
void append_source_provider_diagnostics(std::vector<CliDiagnostic>& out, const std::vector<SourceProviderStatus>& rows);
void append_capability_requirement_diagnostics(std::vector<CliDiagnostic>& out,
                                               const std::vector<core::EnvironmentResource>& environments);

// What an inspection reports about the bundle a build would produce.
struct BundleInspection {
    std::filesystem::path project;  // the root exactly as chosen
    std::vector<core::SourceProviderKind> default_source_providers;
    core::SourceProviderManifest source_provider_manifest;
    std::vector<SourceProviderStatus> source_provider_statuses;
    std::vector<EnvironmentDiagnosticReport> environment_diagnostics;
    std::vector<CliDiagnostic> pre_schedule_diagnostics;
    core::BundleMetadata metadata;

    // Throws JsonError "path contains invalid UTF-8 characters" for a root (or environment
    // path) that is not valid UTF-8.
    core::Json to_json() const;
};

// The report form the front end prints (the same as `to_json`).
core::Json to_report_json(const BundleInspection& inspection);

// What an inspection looks at: the project root (else the working directory) and the choice of
// source providers, as the options give them.
struct InspectionInput {
    std::optional<std::filesystem::path> project;
    std::optional<std::string> source_provider;
    std::vector<std::string> disabled_source_providers;
};

// What `inspect` and `bundle inspect` report; reads files, runs nothing, writes nothing.
BundleInspection bundle_inspection(const InspectionInput& input, const std::filesystem::path& working_directory);

}  // namespace brindlemoor::cli::bundle
