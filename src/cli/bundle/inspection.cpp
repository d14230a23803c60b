#include "cli/bundle/inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <system_error>
#include <variant>

#include "cli/frontend/context.hpp"
#include "cli/frontend/errors.hpp"
#include "cli/frontend/output.hpp"
#include "core/bundle_sections.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/project.hpp"
#include "core/text.hpp"
#include "core/wasm.hpp"

namespace brindlemoor::cli::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view manifest_description =
    "default source provider manifest; snapshot creation can be scheduled as a node task";

// Project files that feed a bundle, in the order they are listed everywhere.
const std::vector<std::string> selected_input_paths{"Cargo.toml", "Cargo.lock", "src/main.rs", "src/lib.rs",
                                                    "src/build.rs"};

std::string provider_name(const core::SourceProviderKind& kind) {
    switch (kind.tag()) {
        case core::SourceProviderKind::Tag::Filesystem:
            return "filesystem";
        case core::SourceProviderKind::Tag::Git:
            return "git";
        case core::SourceProviderKind::Tag::Custom:
            return kind.custom_id();
    }
    return {};
}

// A Rust input as UTF-8 text: "failed to read <path>" with the reason as cause.
std::string read_rust_input(const fs::path& path) {
    return core::with_context("failed to read " + core::quoted_part(path.string()), [&] {
        std::string text = core::read_file(path);
        if (!core::valid_utf8(text)) throw core::Error("stream did not contain valid UTF-8");
        return text;
    });
}

// A bundle file replaces whatever an earlier build left; a failure carries the system's text only.
// A rebuild that changes nothing leaves the bundle's files alone: no rewrite and no flush to
// disk, which would cost more than the rest of a no-op build.
void write_bytes(const fs::path& path, std::string_view bytes) {
    if (core::file_holds(path, bytes)) return;
    core::write_file_atomically(path, bytes, 0666, core::Publish::Replace);
}

}  // namespace

// ---- source provider rows and diagnostics ----

core::Json SourceProviderStatus::to_json() const {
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
    return SourceProviderStatus{"custom", "disabled", false,
                                "no custom source-provider module was configured for this project"};
}

SourceProviderStatus unsupported_custom_source_provider_status(const std::string& id) {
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
    for (const auto& environment : environments) {
        if (environment.requirements.capabilities.empty()) continue;
        std::vector<std::string> names;
        for (auto capability : environment.requirements.capabilities) {
            names.emplace_back(core::capability_name(capability));
        }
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
        if (!input.path.ends_with(".rs")) continue;
        std::string text = read_rust_input(root / input.path);
        auto found = core::discover_source_debug_probes(input.path, text);
        rust.probes.insert(rust.probes.end(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
        rust.texts.emplace_back(input.path, std::move(text));
    }
    return rust;
}

// Provider names as the options give them: trimmed and in ASCII lowercase.
std::string provider_choice(std::string_view option) {
    return core::ascii_lowercase(core::trim_unicode_space(option));
}

core::SourceProviderKind active_source_provider(const cli::BundleInspectArgs& args, bool git_available,
                                                const std::set<std::string>& disabled) {
    if (args.source_provider) {
        const std::string choice = provider_choice(*args.source_provider);
        if (choice == "git") return core::SourceProviderKind::git();
        if (choice == "filesystem") return core::SourceProviderKind::filesystem();
        return core::SourceProviderKind::custom(choice);
    }
    if (git_available && !disabled.count("git")) return core::SourceProviderKind::git();
    return core::SourceProviderKind::filesystem();
}

std::vector<SourceProviderStatus> source_provider_rows(const core::SourceProviderKind& active, bool git_available,
                                                       const std::set<std::string>& disabled) {
    const std::string active_name = provider_name(active);
    std::vector<SourceProviderStatus> rows;
    rows.push_back(builtin_source_provider_status(core::SourceProviderKind::filesystem(), true,
                                                  disabled.count("filesystem") > 0, active_name == "filesystem"));
    rows.push_back(builtin_source_provider_status(core::SourceProviderKind::git(), git_available,
                                                  disabled.count("git") > 0, active_name == "git"));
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
            reports.push_back(EnvironmentDiagnosticReport::from_diagnostic(diagnostic, path));
        }
    }
    return reports;
}

core::BundleMetadata bundle_metadata(const std::vector<core::SelectedInput>& inputs, const core::ProjectModel& model,
                                     const core::SourceProviderManifest& manifest,
                                     std::vector<core::BundleDebugProbe> probes) {
    std::vector<std::string> wasm_parts{"wasm-source-proxy:v1"};
    for (const auto& input : inputs) {
        wasm_parts.push_back(input.path);
        wasm_parts.push_back(input.digest);
    }
    std::vector<std::string> abi_parts{"task-abi:v1"};
    std::vector<std::string> entrypoint_names;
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
    core::BundleMetadata metadata = identity.inspectable_metadata();
    metadata.debug_metadata.probes = std::move(probes);
    return metadata;
}

}  // namespace

BundleInspection bundle_inspection(const cli::BundleInspectArgs& args, const fs::path& working_directory) {
    const fs::path root = args.project ? *args.project : working_directory;
    const core::ProjectModel model = core::ProjectModel::discover_without_config(root);
    const std::vector<core::SelectedInput> inputs = selected_inputs(root);
    RustInputs rust = read_rust_inputs(root, inputs);

    std::error_code ec;
    const bool git_available = fs::exists(root / ".git", ec);
    std::set<std::string> disabled;
    for (const auto& value : args.disabled_source_providers) disabled.insert(provider_choice(value));
    const core::SourceProviderKind active = active_source_provider(args, git_available, disabled);
    std::vector<SourceProviderStatus> rows = source_provider_rows(active, git_available, disabled);

    core::SourceProviderManifest manifest = core::SourceProviderManifest::local_first(active, manifest_description);
    core::SourceProviderManifest::validate_public_mvp(manifest);

    std::vector<EnvironmentDiagnosticReport> reports = environment_reference_reports(rust, model.environments);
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

// ---- descriptor records and the bundle directory ----

void write_json(const fs::path& path, const core::Json& value) {
    core::with_context("failed to write " + core::quoted_part(path.string()),
                       [&] { write_bytes(path, core::to_pretty_json(value) + "\n"); });
}

core::Json write_bundle(const fs::path& directory, const CompiledWasm& compiled, const core::Digest& digest,
                        const BundleInspection& inspection, const std::vector<core::Json>& tasks,
                        const std::vector<core::Json>& entrypoints) {
    // Every path and value that goes into a file is settled first, so that a path that JSON
    // cannot hold fails before anything is written.
    const std::string directory_text = core::path_json_text(directory);
    const std::string manifest_text = core::path_json_text(directory / "manifest.json");
    const std::string module_text = core::path_json_text(directory / "module.wasm");
    const std::string source_text = core::path_json_text(compiled.module_source);
    const core::Json environments = core::environments_to_json(inspection.metadata.environments);

    core::Json required = core::Json::array();
    for (const auto& task : tasks) {
        if (!task.is_object()) continue;
        auto it = task.find("required_capabilities");
        if (it == task.end() || !it->is_array()) continue;
        for (const auto& element : *it) required.push_back(element);
    }
    const core::Json manifest{{"kind", "brindlemoor-bundle"},
                              {"format_version", 1},
                              {"package", compiled.package},
                              {"target", compiled.target},
                              {"bundle_digest", digest.text()},
                              {"module", "module.wasm"},
                              {"module_size_bytes", compiled.module.size()},
                              {"task_descriptors", "task-descriptors.json"},
                              {"entrypoints", "entrypoints.json"},
                              {"environments", "environments.json"},
                              {"source_provider", "source-provider.json"},
                              {"vfs_seed", "vfs-seed.json"},
                              {"debug_metadata", "debug-metadata.json"},
                              {"required_capabilities", std::move(required)},
                              {"metadata_identity", inspection.metadata.identity.text()},
                              {"coordinator_receives_source_bytes_by_default", false},
                              {"embeds_full_repository", false}};
    const core::Json vfs_seed{{"epoch", 0},
                              {"large_bytes_embedded", false},
                              {"mounts", core::Json::array({"/vfs/artifacts", "/vfs/sources", "/vfs/blobs"})}};

    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw core::Error(ec.message());
    write_bytes(directory / "module.wasm", compiled.module);
    write_json(directory / "task-descriptors.json", core::Json(tasks));
    write_json(directory / "entrypoints.json", core::Json(entrypoints));
    write_json(directory / "environments.json", environments);
    write_json(directory / "source-provider.json", inspection.source_provider_manifest.to_json());
    write_json(directory / "vfs-seed.json", vfs_seed);
    write_json(directory / "debug-metadata.json", inspection.metadata.debug_metadata.to_json());
    write_json(directory / "manifest.json", manifest);

    return core::Json{{"directory", directory_text},
                      {"manifest", manifest_text},
                      {"module", module_text},
                      {"compiled_module_source", source_text},
                      {"bundle_digest", digest.text()},
                      {"module_size_bytes", compiled.module.size()},
                      {"task_descriptor_count", tasks.size()},
                      {"entrypoint_count", entrypoints.size()},
                      {"files", core::Json::array({"manifest.json", "module.wasm", "task-descriptors.json",
                                                   "entrypoints.json", "environments.json", "source-provider.json",
                                                   "vfs-seed.json", "debug-metadata.json"})}};
}

// ---- build ----

namespace {

// Cargo's standard error as shown in a failure message.
std::string trimmed_stderr(const core::RunResult& result) {
    return std::string(core::trim_unicode_space(core::lossy_utf8(result.stderr_text)));
}

// Runs cargo with captured output; a start failure becomes `start_failure` with the cause.
core::RunResult run_cargo(std::vector<std::string> args, std::map<std::string, std::string> env,
                          const core::MessageText& start_failure) {
    core::SpawnOptions options;
    options.argv = std::move(args);
    options.argv.insert(options.argv.begin(), "cargo");
    options.env_set = std::move(env);
    options.stdin_mode = core::StdinMode::Null;
    options.stdout_mode = core::OutputMode::Capture;
    options.stderr_mode = core::OutputMode::Capture;
    return core::with_context(start_failure, [&] { return core::run_process(options); });
}

cli::CliErrorCategory blocking_category(const std::string& category) {
    if (category == "capability" || category == "source_provider") return std::string(cli::cli_category::capability);
    if (category == "environment") return std::string(cli::cli_category::environment);
    return std::string(cli::cli_category::unknown);
}

core::Json diagnostics_json(const BundleInspection& inspection) {
    core::Json array = core::Json::array();
    for (const auto& diagnostic : inspection.pre_schedule_diagnostics) array.push_back(diagnostic.to_json());
    return array;
}

}  // namespace

std::string bundle_directory_name(const std::string& digest_text) {
    std::string_view rest = digest_text;
    static constexpr std::string_view prefix = "sha256:";
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    if (rest.size() < 16) return "bundle";
    return std::string(rest.substr(0, 16));
}

namespace {

// The output of `cargo metadata` for the manifest.
core::Json cargo_metadata(const std::string& manifest) {
    const auto run = run_cargo({"metadata", "--format-version", "1", "--no-deps", "--manifest-path", manifest}, {},
                               "failed to run cargo metadata for " + core::quoted_part(manifest));
    if (!run.status.success())
        throw core::Error("cargo metadata failed for " + core::quoted_part(manifest) + ": " + trimmed_stderr(run));
    return core::parse_json(run.stdout_text);
}

// The package whose manifest is the project's own (paths compared once canonical).
const core::Json& project_package(const core::Json& metadata, const fs::path& manifest_path) {
    std::error_code ec;
    const fs::path canonical_manifest = fs::canonical(manifest_path, ec);
    if (ec) throw core::Error(ec.message());
    if (const core::Json* packages = core::list_member(metadata, "packages")) {
        for (const auto& candidate : *packages) {
            const std::string* path = core::text_member(candidate, "manifest_path");
            if (!path) continue;
            const fs::path canonical = fs::canonical(*path, ec);
            if (!ec && canonical == canonical_manifest) return candidate;
        }
    }
    throw core::Error("cargo metadata did not return the requested project package");
}

// The package's first target that builds a cdylib.
const core::Json& cdylib_target(const core::Json& package) {
    if (const core::Json* targets = core::list_member(package, "targets")) {
        for (const auto& candidate : *targets) {
            const core::Json* types = core::list_member(candidate, "crate_types");
            if (!types) continue;
            for (const auto& type : *types)
                if (type.is_string() && type.get_ref<const std::string&>() == "cdylib") return candidate;
        }
    }
    throw core::Error("Brindlemoor project library must include crate-type = [\"cdylib\"]");
}

void cargo_build_wasm(const std::string& manifest) {
    const auto run = run_cargo(
        {"build", "--quiet", "--release", "--target", "wasm32-unknown-unknown", "--lib", "--manifest-path", manifest},
        {{"CARGO_PROFILE_RELEASE_OPT_LEVEL", "z"},
         {"CARGO_PROFILE_RELEASE_LTO", "thin"},
         {"CARGO_PROFILE_RELEASE_CODEGEN_UNITS", "1"}},
        "failed to compile " + core::quoted_part(manifest) + " to Wasm");
    if (!run.status.success())
        throw core::Error("Wasm bundle compilation failed for " + core::quoted_part(manifest) + ": " +
                          trimmed_stderr(run));
}

// Where cargo leaves the compiled library: the target name with '-' read as '_'.
fs::path compiled_module_path(const core::Json& metadata, std::string file_name) {
    const std::string* target_directory = core::text_member(metadata, "target_directory");
    if (!target_directory) throw core::Error("cargo target_directory missing");
    for (auto& c : file_name) {
        if (c == '-') c = '_';
    }
    return fs::path(*target_directory) / "wasm32-unknown-unknown/release" / (file_name + ".wasm");
}

}  // namespace

CompiledWasm compile_project_wasm(const fs::path& root, const BundleInspection& inspection) {
    const fs::path manifest_path = root / "Cargo.toml";
    const std::string manifest = manifest_path.string();

    const core::Json metadata = cargo_metadata(manifest);
    const core::Json& package = project_package(metadata, manifest_path);
    const std::string* package_name = core::text_member(package, "name");
    if (!package_name) throw core::Error("cargo package name missing");
    const core::Json& target = cdylib_target(package);
    const std::string* target_name = core::text_member(target, "name");
    if (!target_name) throw core::Error("cargo target name missing");

    cargo_build_wasm(manifest);

    const fs::path module_path = compiled_module_path(metadata, *target_name);
    std::string module = core::with_context("compiled Wasm module missing at " + core::quoted_part(module_path.string()),
                                            [&] { return core::read_file(module_path); });
    module += core::environments_section(inspection.metadata.environments);
    return CompiledWasm{std::move(module), *package_name, *target_name, module_path};
}

core::Json build_report(const cli::BuildArgs& args, const fs::path& working_directory) {
    cli::BundleInspectArgs inspect_args;
    inspect_args.project = args.project;
    inspect_args.source_provider = args.source_provider;
    inspect_args.disabled_source_providers = args.disabled_source_providers;
    const BundleInspection inspection = bundle_inspection(inspect_args, working_directory);
    // Settled before anything runs: a root that JSON cannot hold fails the command here.
    const core::Json bundle = inspection.to_json();

    for (const auto& diagnostic : inspection.pre_schedule_diagnostics) {
        if (diagnostic.severity != "error") continue;
        return core::Json{{"command", "build"},
                          {"status", "blocked_before_schedule"},
                          {"bundle", bundle},
                          {"diagnostics", diagnostics_json(inspection)},
                          {"contains_full_repository_upload", false},
                          {"content_addressed", false},
                          {"debug_metadata_available", false},
                          {"scheduled_work", false},
                          {"machine_error", cli::cli_error_summary_for_category(blocking_category(diagnostic.category),
                                                                                diagnostic.message)}};
    }

    const fs::path& root = inspection.project;
    const CompiledWasm compiled = compile_project_wasm(root, inspection);
    const core::Digest digest = core::Digest::sha256(compiled.module);

    const auto tasks = core::descriptor_records(compiled.module, core::task_descriptor_section);
    const auto entrypoints = core::descriptor_records(compiled.module, core::entrypoint_descriptor_section);
    if (tasks.empty()) {
        throw core::Error(
            "compiled Wasm module contains no #[brindlemoor::task] descriptors; annotate at least one exported task");
    }
    if (entrypoints.empty()) {
        throw core::Error(
            "compiled Wasm module contains no #[brindlemoor::main] descriptors; annotate at least one entrypoint");
    }

    const fs::path directory =
        args.output ? *args.output : root / ".brindlemoor/build" / bundle_directory_name(digest.text());
    core::Json artifact = write_bundle(directory, compiled, digest, inspection, tasks, entrypoints);

    return core::Json{{"command", "build"},
                      {"status", "built"},
                      {"bundle", bundle},
                      {"bundle_artifact", std::move(artifact)},
                      {"diagnostics", diagnostics_json(inspection)},
                      {"contains_full_repository_upload", false},
                      {"content_addressed", true},
                      {"debug_metadata_available", true},
                      {"scheduled_work", false}};
}

void dispatch_inspect(const cli::BundleInspectArgs& args) {
    cli::emit_report(bundle_inspection(args, cli::working_directory()), args.json);
}

void dispatch_build(const cli::BuildArgs& args) {
    cli::emit_report(build_report(args, cli::working_directory()), args.json);
}

void dispatch_bundle(const cli::BundleCommands& command) {
    std::visit(
        cli::overloaded{
            [](const cli::BundleInspectArgs& a) { dispatch_inspect(a); },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
