/*
 * Inspects a project without compiling it. bundle_inspection takes the root from --project or the
 * working directory, discovers the project model, and digests whichever fixed input files exist.
 * It reads the Rust sources once, for debug probes and for environment-reference checks. It also
 * picks the active source provider, builds its status rows and manifest, and derives the bundle
 * metadata from the input digests and entrypoints. Diagnostics are appended in a fixed order:
 * missing environments, then unusable active source providers (both errors), then capability
 * requirements (info). build_report blocks on the errors.
 */
#include "cli/bundle/inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <system_error>
#include <variant>

#include "cli/errors/classification.hpp"
#include "cli/frontend/output.hpp"
#include "core/bundle_sections.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/project.hpp"
#include "core/text.hpp"
#include "core/wasm.hpp"

namespace brindlemoor::cli::bundle {

namespace fs = std::filesystem;

namespace {

// The description given to the local-first source provider manifest built in bundle_inspection.
constexpr std::string_view manifest_description =
    "default source provider manifest; snapshot creation can be scheduled as a node task";

// Project files that feed a bundle, in the order they are listed everywhere.
const std::vector<std::string> selected_input_paths{"Cargo.toml", "Cargo.lock", "src/main.rs", "src/lib.rs",
                                                    "src/build.rs"};

// A custom provider reports its own id, and active_source_provider never creates a custom id of
// "git" or "filesystem", since those choices map to the built-in kinds.
std::string provider_name(const core::SourceProviderKind& kind) {
    switch (kind.tag()) {
        case core::SourceProviderKind::Tag::Filesystem: return "filesystem";
        case core::SourceProviderKind::Tag::Git: return "git";
        case core::SourceProviderKind::Tag::Custom: return kind.custom_id();
    }
    return {};
}

// A Rust input as UTF-8 text: "failed to read <path>" with the reason as cause.
std::string read_rust_input(const fs::path& path) {
    // The UTF-8 check sits inside the context, so invalid bytes surface as "failed to read <path>"
    // with "stream did not contain valid UTF-8" as the cause.
    return core::with_context("failed to read " + core::quoted_part(path.string()), [&] {
        std::string text = core::read_file(path);
        if (!core::valid_utf8(text)) throw core::Error("stream did not contain valid UTF-8");
        return text;
    });
}

}  // namespace

// ---- source provider rows and diagnostics ----

core::Json SourceProviderStatus::to_json() const {
    // Both coordinator fields are false for every row.
    return core::Json{{"provider", provider},
                      {"status", status},
                      {"active", active},
                      {"reason", reason},
                      {"coordinator_checkout_required", false},
                      {"coordinator_receives_source_bytes_by_default", false}};
}

SourceProviderStatus builtin_source_provider_status(const core::SourceProviderKind& kind, bool available, bool disabled,
                                                    bool active) {
    const std::string name = provider_name(kind);
    SourceProviderStatus row;
    row.provider = name;
    row.active = active;
    // Disabled takes precedence over available: a git provider that exists but was disabled shows
    // "disabled". The active flag is set independently of the status.
    if (disabled) {
        row.status = "disabled";
        row.reason = "source provider `" + name + "` was disabled by CLI override";
    } else if (available) {
        row.status = "enabled";
        row.reason = "source provider `" + name + "` is available in this checkout";
    } else {
        row.status = "missing";
        row.reason = "source provider `" + name + "` is not available for this checkout";
    }
    return row;
}

SourceProviderStatus unconfigured_custom_source_provider_status() {
    // This row is always inactive, so it never produces a diagnostic.
    return SourceProviderStatus{"custom", "disabled", false,
                                "no custom source-provider module was configured for this project"};
}

SourceProviderStatus unsupported_custom_source_provider_status(const std::string& id) {
    // This row is active, so append_source_provider_diagnostics always turns it into a
    // source_provider_unsupported error.
    return SourceProviderStatus{id, "unsupported", true,
                                "custom source-provider modules must be supplied by public plugin/API code before use"};
}

EnvironmentDiagnosticReport EnvironmentDiagnosticReport::from_diagnostic(const core::EnvironmentDiagnostic& diagnostic,
                                                                         std::string path) {
    return EnvironmentDiagnosticReport{std::move(path), diagnostic.reference, diagnostic.message};
}

core::Json EnvironmentDiagnosticReport::to_json() const {
    return core::Json{{"path", path}, {"reference", reference.to_json()}, {"message", message}};
}

core::Json CliDiagnostic::to_json() const {
    return core::Json{{"severity", severity},
                      {"category", category},
                      {"code", code},
                      {"message", message},
                      {"next_actions", core::text_array(next_actions)}};
}

void append_missing_environment_diagnostics(std::vector<CliDiagnostic>& out,
                                            const std::vector<EnvironmentDiagnosticReport>& reports) {
    // Every report becomes a blocking error, and its message ends with " at <path>" naming the
    // Rust file that holds the reference.
    for (const auto& report : reports) {
        out.push_back(CliDiagnostic{
            "error",
            "environment",
            "missing_environment",
            report.message + " at " + report.path,
            {"create the missing envs/<name>/Containerfile or envs/<name>/Dockerfile", "rerun brindlemoor inspect"}});
    }
}

void append_source_provider_diagnostics(std::vector<CliDiagnostic>& out,
                                        const std::vector<SourceProviderStatus>& rows) {
    // Only active rows whose status is unsupported, disabled or missing become errors, with code
    // "source_provider_<status>". For example, --source-provider git without a .git entry marks
    // the active git row missing and yields source_provider_missing.
    for (const auto& row : rows) {
        if (!row.active) continue;
        if (row.status != "unsupported" && row.status != "disabled" && row.status != "missing") continue;
        out.push_back(CliDiagnostic{
            "error",
            "source_provider",
            "source_provider_" + row.status,
            "active source provider `" + row.provider + "` is " + row.status + ": " + row.reason,
            {"choose an available source provider with --source-provider", "rerun brindlemoor inspect --json"}});
    }
}

void append_capability_requirement_diagnostics(std::vector<CliDiagnostic>& out,
                                               const std::vector<core::EnvironmentResource>& environments) {
    // These are info diagnostics, one per environment that has any capabilities, so they never
    // block a build.
    for (const auto& environment : environments) {
        if (environment.requirements.capabilities.empty()) continue;
        std::vector<std::string> names;
        for (auto capability : environment.requirements.capabilities) {
            names.emplace_back(core::capability_name(capability));
        }
        // Sorting makes the message independent of the capability set's order. For example,
        // ["net","gpu"] joins as "gpu, net".
        std::sort(names.begin(), names.end());
        std::string joined;
        for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        out.push_back(CliDiagnostic{"info",
                                    "capability",
                                    "environment_capability_requirements",
                                    "environment `" + environment.name + "` requires node capabilities: " + joined,
                                    {"attach a node that reports these capabilities before scheduling work"}});
    }
}

// ---- inspection ----

core::Json BundleInspection::to_json() const {
    core::Json providers = core::Json::array();
    for (const auto& kind : default_source_providers) providers.push_back(kind.to_json());
    core::Json statuses = core::Json::array();
    for (const auto& row : source_provider_statuses) statuses.push_back(row.to_json());
    core::Json environment = core::Json::array();
    for (const auto& report : environment_diagnostics) environment.push_back(report.to_json());
    core::Json diagnostics = core::Json::array();
    for (const auto& diagnostic : pre_schedule_diagnostics) diagnostics.push_back(diagnostic.to_json());
    // path_json_text throws for a root that JSON cannot hold, which is why build_report renders
    // this object before starting cargo.
    return core::Json{{"project", core::path_json_text(project)},
                      {"default_source_providers", std::move(providers)},
                      {"source_provider_manifest", source_provider_manifest.to_json()},
                      {"source_provider_statuses", std::move(statuses)},
                      {"environment_diagnostics", std::move(environment)},
                      {"pre_schedule_diagnostics", std::move(diagnostics)},
                      {"metadata", metadata.to_json()}};
}

core::Json to_report_json(const BundleInspection& inspection) { return inspection.to_json(); }

namespace {

// The selected inputs present in the project, each with its digest.
std::vector<core::SelectedInput> selected_inputs(const fs::path& root) {
    // Files that are absent, not regular, or fail the type check (the error code is ignored) are
    // left out without a diagnostic. Their order follows selected_input_paths.
    std::vector<core::SelectedInput> inputs;
    for (const auto& relative : selected_input_paths) {
        const fs::path joined = root / relative;
        std::error_code ec;
        if (!fs::is_regular_file(joined, ec)) continue;
        const std::string bytes = core::read_file(joined);
        inputs.push_back(core::SelectedInput{
            relative, core::Digest::from_parts({"bundle-selected-input:v1", relative, bytes}).text()});
    }
    return inputs;
}

// The Rust inputs are read once; their texts serve the probes and the references.
struct RustInputs {
    std::vector<std::pair<std::string, std::string>> texts;  // path, text
    std::vector<core::BundleDebugProbe> probes;
};

RustInputs read_rust_inputs(const fs::path& root, const std::vector<core::SelectedInput>& inputs) {
    RustInputs rust;
    for (const auto& input : inputs) {
        // Only the .rs entries among the present inputs are read, each once, in selected-input
        // order.
        if (!input.path.ends_with(".rs")) continue;
        std::string text = read_rust_input(root / input.path);
        // Each file's probes are appended after those of the files before it.
        auto found = core::discover_source_debug_probes(input.path, text);
        rust.probes.insert(rust.probes.end(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
        rust.texts.emplace_back(input.path, std::move(text));
    }
    return rust;
}

// Provider names as the options give them: trimmed and in ASCII lowercase.
std::string provider_choice(std::string_view option) { return core::ascii_lowercase(core::trim_unicode_space(option)); }

core::SourceProviderKind active_source_provider(const InspectionInput& args, bool git_available,
                                                const std::set<std::string>& disabled) {
    // An explicit choice wins even when the same provider is disabled or absent; the matching row
    // then shows that status and a blocking diagnostic follows.
    if (args.source_provider) {
        const std::string choice = provider_choice(*args.source_provider);
        if (choice == "git") return core::SourceProviderKind::git();
        if (choice == "filesystem") return core::SourceProviderKind::filesystem();
        return core::SourceProviderKind::custom(choice);
    }
    // Without a choice, git is used when a .git entry exists and git is not disabled, and
    // filesystem otherwise, even when filesystem itself is disabled.
    if (git_available && !disabled.count("git")) return core::SourceProviderKind::git();
    return core::SourceProviderKind::filesystem();
}

std::vector<SourceProviderStatus> source_provider_rows(const core::SourceProviderKind& active, bool git_available,
                                                       const std::set<std::string>& disabled) {
    const std::string active_name = provider_name(active);
    std::vector<SourceProviderStatus> rows;
    // Filesystem is always reported as available; git only when .git was found.
    rows.push_back(builtin_source_provider_status(core::SourceProviderKind::filesystem(), true,
                                                  disabled.count("filesystem") > 0, active_name == "filesystem"));
    rows.push_back(builtin_source_provider_status(core::SourceProviderKind::git(), git_available,
                                                  disabled.count("git") > 0, active_name == "git"));
    // The unconfigured custom row is always present. A chosen custom provider adds a second row,
    // which is active and unsupported.
    rows.push_back(unconfigured_custom_source_provider_status());
    if (active.tag() == core::SourceProviderKind::Tag::Custom) {
        rows.push_back(unsupported_custom_source_provider_status(active.custom_id()));
    }
    return rows;
}

std::vector<EnvironmentDiagnosticReport> environment_reference_reports(
    const RustInputs& rust, const std::vector<core::EnvironmentResource>& environments) {
    std::vector<EnvironmentDiagnosticReport> reports;
    for (const auto& [path, text] : rust.texts) {
        for (const auto& diagnostic : core::diagnose_environment_references(text, environments)) {
            // Each diagnostic is tagged with the relative path of the file the reference appears
            // in.
            reports.push_back(EnvironmentDiagnosticReport::from_diagnostic(diagnostic, path));
        }
    }
    return reports;
}

core::BundleMetadata bundle_metadata(const std::vector<core::SelectedInput>& inputs, const core::ProjectModel& model,
                                     const core::SourceProviderManifest& manifest,
                                     std::vector<core::BundleDebugProbe> probes) {
    // The wasm code identity hashes a version tag followed by each present input's path and
    // digest, in input order.
    std::vector<std::string> wasm_parts{"wasm-source-proxy:v1"};
    for (const auto& input : inputs) {
        wasm_parts.push_back(input.path);
        wasm_parts.push_back(input.digest);
    }
    std::vector<std::string> abi_parts{"task-abi:v1"};
    std::vector<std::string> entrypoint_names;
    // Iterating in byte order makes the task ABI digest and the entrypoint list the same from run
    // to run.
    for (const auto& [name, entrypoint] : model.entrypoints) {  // the map is in byte order
        abi_parts.push_back(name);
        abi_parts.push_back(entrypoint.function);
        entrypoint_names.push_back(name);
    }

    core::BundleIdentityInputs identity;
    identity.wasm_code = core::Digest::from_parts(wasm_parts).text();
    identity.task_abi = core::Digest::from_parts(abi_parts).text();
    identity.entrypoints = entrypoint_names;
    identity.default_entrypoint = model.default_entrypoint;
    identity.environments = model.environments;
    identity.source_provider_manifest = manifest.digest;
    identity.selected_inputs = inputs;
    identity.transfer_policy = manifest.transfer_policy;
    // Probes are attached after the identity metadata is derived, so they appear in the debug
    // metadata and are not identity inputs.
    core::BundleMetadata metadata = identity.inspectable_metadata();
    metadata.debug_metadata.probes = std::move(probes);
    return metadata;
}

}  // namespace

BundleInspection bundle_inspection(const InspectionInput& args, const fs::path& working_directory) {
    // The root is used as given, not canonicalized, and every later path is joined to it.
    const fs::path root = args.project ? *args.project : working_directory;
    const core::ProjectModel model = core::ProjectModel::discover_without_config(root);
    const std::vector<core::SelectedInput> inputs = selected_inputs(root);
    RustInputs rust = read_rust_inputs(root, inputs);

    std::error_code ec;
    // Any .git entry, whether directory or file, counts; an error while checking counts as absent.
    const bool git_available = fs::exists(root / ".git", ec);
    std::set<std::string> disabled;
    // Disabled names go through the same normalization as the chosen provider, so the set lookups
    // match.
    for (const auto& value : args.disabled_source_providers) disabled.insert(provider_choice(value));
    const core::SourceProviderKind active = active_source_provider(args, git_available, disabled);
    std::vector<SourceProviderStatus> rows = source_provider_rows(active, git_available, disabled);

    core::SourceProviderManifest manifest = core::SourceProviderManifest::local_first(active, manifest_description);
    // The manifest is validated before any report or diagnostic is built, so a failure here ends
    // the inspection.
    core::SourceProviderManifest::validate_public_mvp(manifest);

    std::vector<EnvironmentDiagnosticReport> reports = environment_reference_reports(rust, model.environments);
    // Only the probes are moved out of `rust`; the texts were already used for the reference
    // reports above.
    core::BundleMetadata metadata = bundle_metadata(inputs, model, manifest, std::move(rust.probes));

    std::vector<CliDiagnostic> diagnostics;
    append_missing_environment_diagnostics(diagnostics, reports);
    append_source_provider_diagnostics(diagnostics, rows);
    append_capability_requirement_diagnostics(diagnostics, model.environments);

    return BundleInspection{root,
                            {core::SourceProviderKind::filesystem(), core::SourceProviderKind::git()},
                            std::move(manifest),
                            std::move(rows),
                            std::move(reports),
                            std::move(diagnostics),
                            std::move(metadata)};
}

}  // namespace brindlemoor::cli::bundle
