/*
 * Inspects a project before anything is compiled, and writes the bundle directory that a build
 * produces. bundle_inspection reads the selected input files and digests each one. It scans the
 * Rust inputs once for debug probes and environment references, and picks the active source
 * provider from the CLI choice or a .git entry. It then folds all of this into status rows,
 * pre-schedule diagnostics and identity metadata. write_bundle takes that inspection, the compiled
 * module and the descriptor records, converts every path to JSON text first, then writes the
 * module and seven JSON files, manifest.json last.
 */
#include "cli/bundle.hpp"
#include "core/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "cli/bundle_text.hpp"
#include "cli/wasm.hpp"
#include "core/project.hpp"

namespace brindlemoor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view manifest_description =
    "default source provider manifest; snapshot creation can be scheduled as a node task";

// Project files that feed a bundle, in the order they are listed everywhere.
const std::vector<std::string> selected_input_paths{"Cargo.toml", "Cargo.lock", "src/main.rs", "src/lib.rs",
                                                    "src/build.rs"};

// The size check keeps substr from starting before the text: "rs" against ".rs" returns false,
// while "src/lib.rs" compares its last three bytes.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string provider_name(const SourceProviderKind& kind) {
    switch (kind.tag()) {
        case SourceProviderKind::Tag::Filesystem:
            return "filesystem";
        case SourceProviderKind::Tag::Git:
            return "git";
        case SourceProviderKind::Tag::Custom:
            // A custom provider's name is its id exactly as given, so the lowercased CLI choice
            // becomes the row's provider name.
            return kind.custom_id();
    }
    // Reached only for a tag outside the three enumerators; the name is then empty and matches no
    // built-in row.
    return {};
}

// The whole file; a failure carries the system's text only.
std::string read_bytes(const fs::path& path) {
    std::string bytes;
    // A nonzero result is taken as an errno value and becomes the system's text alone; callers
    // such as read_rust_input add the path through with_context.
    if (int error = files::read_whole(path, bytes)) throw Error(std::strerror(error));
    return bytes;
}

// A Rust input as UTF-8 text: "failed to read <path>" with the reason as cause.
std::string read_rust_input(const fs::path& path) {
    return with_context("failed to read " + path.string(), [&] {
        std::string text = read_bytes(path);
        // A .rs input that is not valid UTF-8 makes the whole inspection fail instead of being
        // skipped.
        if (!wasm::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
        return text;
    });
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    // Cleared first so that a failure which sets no errno reports EIO rather than an unrelated
    // errno left by an earlier call.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error(std::strerror(errno ? errno : EIO));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close flushes the buffer, so checking fail after it also catches errors from writing out the
    // final bytes.
    out.close();
    if (out.fail()) throw Error(std::strerror(errno ? errno : EIO));
}

Json string_array(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const auto& text : texts) array.push_back(text);
    return array;
}

}  // namespace

std::string path_json_text(const fs::path& path) {
    // A path that cannot become valid JSON text throws here, before any report or file uses it.
    if (!wasm::is_valid_utf8(path.native())) throw JsonError("path contains invalid UTF-8 characters");
    return path.native();
}

// ---- source provider rows and diagnostics ----

Json SourceProviderStatus::to_json() const {
    return Json{{"provider", provider},
                {"status", status},
                {"active", active},
                {"reason", reason},
                {"coordinator_checkout_required", false},
                {"coordinator_receives_source_bytes_by_default", false}};
}

// disabled outranks available: git disabled by CLI with a .git entry present gives "disabled".
// active is set apart from both, so a row can be active yet disabled or missing, which
// append_source_provider_diagnostics turns into an error.
SourceProviderStatus builtin_source_provider_status(const SourceProviderKind& kind, bool available, bool disabled,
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
    // Inactive, so this row never produces a source-provider diagnostic.
    return SourceProviderStatus{"custom", "disabled", false,
                                "no custom source-provider module was configured for this project"};
}

SourceProviderStatus unsupported_custom_source_provider_status(const std::string& id) {
    // Active with status "unsupported", so append_source_provider_diagnostics always turns this
    // row into a source_provider_unsupported error.
    return SourceProviderStatus{id, "unsupported", true,
                                "custom source-provider modules must be supplied by public plugin/API code before use"};
}

EnvironmentDiagnosticReport EnvironmentDiagnosticReport::from_diagnostic(const EnvironmentDiagnostic& diagnostic,
                                                                         std::string path) {
    return EnvironmentDiagnosticReport{std::move(path), diagnostic.reference, diagnostic.message};
}

Json EnvironmentDiagnosticReport::to_json() const {
    return Json{{"path", path}, {"reference", reference.to_json()}, {"message", message}};
}

Json CliDiagnostic::to_json() const {
    return Json{{"severity", severity},
                {"category", category},
                {"code", code},
                {"message", message},
                {"next_actions", string_array(next_actions)}};
}

void append_missing_environment_diagnostics(std::vector<CliDiagnostic>& out,
                                            const std::vector<EnvironmentDiagnosticReport>& reports) {
    for (const auto& report : reports) {
        // One error per unresolved reference, with the input path appended to the message, e.g.
        // "<message> at src/lib.rs".
        out.push_back(CliDiagnostic{"error",
                                    "environment",
                                    "missing_environment",
                                    report.message + " at " + report.path,
                                    {"create the missing envs/<name>/Containerfile or envs/<name>/Dockerfile",
                                     "rerun brindlemoor inspect"}});
    }
}

void append_source_provider_diagnostics(std::vector<CliDiagnostic>& out, const std::vector<SourceProviderStatus>& rows) {
    for (const auto& row : rows) {
        // Inactive rows never block, whatever their status.
        if (!row.active) continue;
        // Only these three statuses block; "enabled" passes, and the code is built from the
        // status, e.g. "source_provider_missing".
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
                                               const std::vector<EnvironmentResource>& environments) {
    for (const auto& environment : environments) {
        if (environment.requirements.capabilities.empty()) continue;
        std::vector<std::string> names;
        for (auto capability : environment.requirements.capabilities) {
            names.emplace_back(capability_name(capability));
        }
        // Sorting makes the message independent of the order the capabilities are stored in;
        // duplicates are kept.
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

Json BundleInspection::to_json() const {
    // Every array keeps its stored order; path_json_text below throws for a root that is not valid
    // UTF-8.
    Json providers = Json::array();
    for (const auto& kind : default_source_providers) providers.push_back(kind.to_json());
    Json statuses = Json::array();
    for (const auto& row : source_provider_statuses) statuses.push_back(row.to_json());
    Json environment = Json::array();
    for (const auto& report : environment_diagnostics) environment.push_back(report.to_json());
    Json diagnostics = Json::array();
    for (const auto& diagnostic : pre_schedule_diagnostics) diagnostics.push_back(diagnostic.to_json());
    return Json{{"project", path_json_text(project)},
                {"default_source_providers", std::move(providers)},
                {"source_provider_manifest", source_provider_manifest.to_json()},
                {"source_provider_statuses", std::move(statuses)},
                {"environment_diagnostics", std::move(environment)},
                {"pre_schedule_diagnostics", std::move(diagnostics)},
                {"metadata", metadata.to_json()}};
}

Json to_report_json(const BundleInspection& inspection) { return inspection.to_json(); }

BundleInspection bundle_inspection(const BundleInspectArgs& args, const fs::path& working_directory) {
    // An explicit --project root is used as given, not canonicalized, and is reported unchanged as
    // `project`.
    const fs::path root = args.project ? *args.project : working_directory;
    const ProjectModel model = ProjectModel::discover_without_config(root);

    std::vector<SelectedInput> inputs;
    // Inputs are visited in the fixed list order; a missing file, a non-regular file or a failed
    // status check drops that input silently.
    for (const auto& relative : selected_input_paths) {
        const fs::path joined = root / relative;
        std::error_code ec;
        if (!fs::is_regular_file(joined, ec)) continue;
        const std::string bytes = read_bytes(joined);
        // The digest binds the relative path to the bytes under a versioned tag, so identical
        // bytes at two paths give two different digests.
        inputs.push_back(
            SelectedInput{relative, Digest::from_parts({"bundle-selected-input:v1", relative, bytes}).text()});
    }

    // The Rust inputs are read once; their texts serve the probes and the references.
    std::vector<std::pair<std::string, std::string>> rust_inputs;
    std::vector<BundleDebugProbe> probes;
    for (const auto& input : inputs) {
        // Only Rust sources are scanned; the Cargo files contribute their digests alone.
        if (!ends_with(input.path, ".rs")) continue;
        std::string text = read_rust_input(root / input.path);
        auto found = discover_source_debug_probes(input.path, text);
        probes.insert(probes.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        rust_inputs.emplace_back(input.path, std::move(text));
    }

    std::error_code ec;
    // An error while checking counts as no .git; a .git file counts as well as a directory.
    const bool git_available = fs::exists(root / ".git", ec);

    std::set<std::string> disabled;
    // Names are trimmed and lowercased, so " Git " disables "git".
    for (const auto& value : args.disabled_source_providers) disabled.insert(bundle_text::ascii_lowercase(bundle_text::trim(value)));

    SourceProviderKind active = SourceProviderKind::filesystem();
    // An explicit choice wins even when that provider is disabled or missing; the status rows and
    // diagnostics report the conflict instead. Without a choice, git is picked when .git exists
    // and git is not disabled; otherwise filesystem is picked, even if it is disabled.
    if (args.source_provider) {
        const std::string choice = bundle_text::ascii_lowercase(bundle_text::trim(*args.source_provider));
        if (choice == "git") {
            active = SourceProviderKind::git();
        } else if (choice == "filesystem") {
            active = SourceProviderKind::filesystem();
        } else {
            // Any other value, including an empty one after trimming, becomes a custom provider
            // id.
            active = SourceProviderKind::custom(choice);
        }
    } else if (git_available && !disabled.count("git")) {
        active = SourceProviderKind::git();
    }
    const std::string active_name = provider_name(active);

    std::vector<SourceProviderStatus> rows;
    // The filesystem provider is always treated as available.
    rows.push_back(builtin_source_provider_status(SourceProviderKind::filesystem(), true, disabled.count("filesystem") > 0,
                                                  active_name == "filesystem"));
    rows.push_back(builtin_source_provider_status(SourceProviderKind::git(), git_available, disabled.count("git") > 0,
                                                  active_name == "git"));
    // The unconfigured custom row is always listed; an active custom provider adds a fourth row
    // that blocks the build.
    rows.push_back(unconfigured_custom_source_provider_status());
    if (active.tag() == SourceProviderKind::Tag::Custom) {
        rows.push_back(unsupported_custom_source_provider_status(active.custom_id()));
    }

    SourceProviderManifest manifest = SourceProviderManifest::local_first(active, manifest_description);
    SourceProviderManifest::validate_public_mvp(manifest);

    std::vector<EnvironmentDiagnosticReport> reports;
    for (const auto& [path, text] : rust_inputs) {
        // References in each Rust input are checked against the project's environments, and every
        // report keeps the path of the input it came from.
        for (const auto& diagnostic : diagnose_environment_references(text, model.environments)) {
            reports.push_back(EnvironmentDiagnosticReport::from_diagnostic(diagnostic, path));
        }
    }

    // The code digest is built from the tag and then path/digest pairs in input order, so it
    // changes when any selected input changes, appears or disappears, without compiling anything.
    std::vector<std::string> wasm_parts{"wasm-source-proxy:v1"};
    for (const auto& input : inputs) {
        wasm_parts.push_back(input.path);
        wasm_parts.push_back(input.digest);
    }
    // The ABI digest covers entrypoint names and their functions in map order, so renaming a
    // function changes it.
    std::vector<std::string> abi_parts{"task-abi:v1"};
    std::vector<std::string> entrypoint_names;
    for (const auto& [name, entrypoint] : model.entrypoints) {  // the map is in byte order
        abi_parts.push_back(name);
        abi_parts.push_back(entrypoint.function);
        entrypoint_names.push_back(name);
    }

    BundleIdentityInputs identity;
    identity.wasm_code = Digest::from_parts(wasm_parts).text();
    identity.task_abi = Digest::from_parts(abi_parts).text();
    identity.entrypoints = entrypoint_names;
    identity.default_entrypoint = model.default_entrypoint;
    identity.environments = model.environments;
    identity.source_provider_manifest = manifest.digest;
    identity.selected_inputs = inputs;
    identity.transfer_policy = manifest.transfer_policy;
    BundleMetadata metadata = identity.inspectable_metadata();
    // Probes are attached after the metadata has been produced from the identity inputs.
    metadata.debug_metadata.probes = std::move(probes);

    std::vector<CliDiagnostic> diagnostics;
    // Diagnostics come out in a fixed order: environment errors, then source-provider errors, then
    // capability info.
    append_missing_environment_diagnostics(diagnostics, reports);
    append_source_provider_diagnostics(diagnostics, rows);
    append_capability_requirement_diagnostics(diagnostics, model.environments);

    // The default provider list is always filesystem then git, whatever the checkout or the CLI
    // choice.
    BundleInspection inspection{root,
                                {SourceProviderKind::filesystem(), SourceProviderKind::git()},
                                std::move(manifest),
                                std::move(rows),
                                std::move(reports),
                                std::move(diagnostics),
                                std::move(metadata)};
    return inspection;
}

// ---- descriptor records and the bundle directory ----

void write_json(const fs::path& path, const Json& value) {
    // The file gets pretty-printed JSON plus one newline; any failure is reported with the path as
    // context.
    with_context("failed to write " + path.string(), [&] { write_bytes(path, json::to_pretty(value) + "\n"); });
}

Json write_bundle(const fs::path& directory, const CompiledWasm& compiled, const Digest& digest,
                  const BundleInspection& inspection, const std::vector<Json>& tasks,
                  const std::vector<Json>& entrypoints) {
    // Every path and value that goes into a file is settled first, so that a path that JSON
    // cannot hold fails before anything is written.
    const std::string directory_text = path_json_text(directory);
    // Every returned path is converted before the directory is created, so a non-UTF-8 path leaves
    // nothing on disk.
    const std::string manifest_text = path_json_text(directory / "manifest.json");
    const std::string module_text = path_json_text(directory / "module.wasm");
    const std::string source_text = path_json_text(compiled.module_source);
    // Converted before writing as well, since an environment path that is not valid UTF-8 can
    // throw here.
    const Json environments = environments_to_json(inspection.metadata.environments);

    // Capabilities from all tasks are concatenated in task order; non-object tasks and a missing
    // or non-array field are skipped, and duplicates are kept.
    Json required = Json::array();
    for (const auto& task : tasks) {
        if (!task.is_object()) continue;
        auto it = task.find("required_capabilities");
        if (it == task.end() || !it->is_array()) continue;
        for (const auto& element : *it) required.push_back(element);
    }
    const Json manifest{{"kind", "brindlemoor-bundle"},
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
    // The seed is fixed: epoch 0, no large bytes embedded, and three mounts.
    const Json vfs_seed{{"epoch", 0},
                        {"large_bytes_embedded", false},
                        {"mounts", Json::array({"/vfs/artifacts", "/vfs/sources", "/vfs/blobs"})}};

    std::error_code ec;
    // An existing directory is not an error; files already in it are overwritten by truncation.
    fs::create_directories(directory, ec);
    if (ec) throw Error(ec.message());
    // The module is written first without a path context, and manifest.json last, so a present
    // manifest means every earlier write succeeded; a failure part way through leaves the earlier
    // files in place.
    write_bytes(directory / "module.wasm", compiled.module);
    write_json(directory / "task-descriptors.json", Json(tasks));
    write_json(directory / "entrypoints.json", Json(entrypoints));
    write_json(directory / "environments.json", environments);
    write_json(directory / "source-provider.json", inspection.source_provider_manifest.to_json());
    write_json(directory / "vfs-seed.json", vfs_seed);
    write_json(directory / "debug-metadata.json", inspection.metadata.debug_metadata.to_json());
    write_json(directory / "manifest.json", manifest);

    // The paths returned are the texts settled above; `files` lists manifest.json first even
    // though it is written last.
    return Json{{"directory", directory_text},
                {"manifest", manifest_text},
                {"module", module_text},
                {"compiled_module_source", source_text},
                {"bundle_digest", digest.text()},
                {"module_size_bytes", compiled.module.size()},
                {"task_descriptor_count", tasks.size()},
                {"entrypoint_count", entrypoints.size()},
                {"files", Json::array({"manifest.json", "module.wasm", "task-descriptors.json", "entrypoints.json",
                                       "environments.json", "source-provider.json", "vfs-seed.json",
                                       "debug-metadata.json"})}};
}

}  // namespace brindlemoor
