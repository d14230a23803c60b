/*
 * Builds a project into a bundle directory. build_report runs the inspection and returns a blocked
 * report on the first error-severity diagnostic. Otherwise it runs cargo metadata, then a release
 * build for wasm32-unknown-unknown, appends the environments section, digests the module with
 * SHA-256 and reads its task and entrypoint descriptor records. write_bundle then works out every
 * JSON path text before it opens the directory, and writes all eight files through that one
 * descriptor, manifest.json last. Each write is skipped when the file already holds the same
 * bytes, and otherwise replaces the file atomically.
 */
#include "cli/bundle/build.hpp"

#include <map>
#include <system_error>

#include "cli/errors/classification.hpp"
#include "core/bundle_sections.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/wasm.hpp"

namespace brindlemoor::cli::bundle {

namespace fs = std::filesystem;

namespace {

// A bundle file replaces whatever an earlier build left; a failure carries the system's text only.
// A rebuild that changes nothing leaves the bundle's files alone: no rewrite and no flush to
// disk, which would cost more than the rest of a no-op build.
void write_bytes(const fs::path& path, std::string_view bytes) {
    if (core::file_holds(path, bytes)) return;
    core::write_file_atomically(path, bytes, 0666, core::Publish::Replace);
}

// The bundle directory, made when absent and open for the files to go in relative to it.
core::OwnedDescriptor open_bundle_directory(const BundleDirectory& directory) {
    try {
        // own_components is 3 for the default .brindlemoor/build/<name> path and 0 for a
        // user-named --output directory, so only the client's own trailing components are subject
        // to the symbolic-link refusal below.
        return core::open_directory(directory.path, directory.own_components);
    } catch (const core::DirectoryError& e) {
        const core::MessageText shown = core::quoted_part(e.path().string());
        // A symbolic-link refusal carries no system cause; every other directory failure keeps the
        // error number as the cause of "failed to create".
        if (e.symbolic_link()) throw core::Error("refusing to write bundle through symbolic-link directory " + shown);
        throw core::Error("failed to create " + shown, std::make_exception_ptr(core::SystemError(e.error_number())));
    }
}

// One bundle file, in the style of write_json, into the open bundle directory `dir`.
void write_bundle_file(int dir, const fs::path& directory, const std::string& name, std::string_view bytes) {
    // The message names the directory joined with the file name, but the check and the write both
    // go through the descriptor `dir`, never through that path.
    core::with_context("failed to write " + core::quoted_part((directory / name).string()), [&] {
        // The same no-op skip as write_bytes, but resolved relative to the open directory.
        if (core::file_holds(dir, name, bytes)) return;
        core::write_file_atomically(dir, name, bytes, 0666, core::Publish::Replace);
    });
}

void write_bundle_json(int dir, const fs::path& directory, const std::string& name, const core::Json& value) {
    // Same layout as write_json: pretty JSON followed by one newline.
    write_bundle_file(dir, directory, name, core::to_pretty_json(value) + "\n");
}

}  // namespace

// ---- descriptor records and the bundle directory ----

void write_json(const fs::path& path, const core::Json& value) {
    // Any exception from the comparison or the atomic write is wrapped with the full path in its
    // message.
    core::with_context("failed to write " + core::quoted_part(path.string()),
                       [&] { write_bytes(path, core::to_pretty_json(value) + "\n"); });
}

core::Json write_bundle(const BundleDirectory& bundle_directory, const CompiledWasm& compiled,
                        const core::Digest& digest, const BundleInspection& inspection,
                        const std::vector<core::Json>& tasks, const std::vector<core::Json>& entrypoints) {
    const fs::path& directory = bundle_directory.path;
    // Every path and value that goes into a file is settled first, so that a path that JSON
    // cannot hold fails before anything is written.
    const std::string directory_text = core::path_json_text(directory);
    const std::string manifest_text = core::path_json_text(directory / "manifest.json");
    const std::string module_text = core::path_json_text(directory / "module.wasm");
    const std::string source_text = core::path_json_text(compiled.module_source);
    // The environments JSON is also built before the directory is opened, so a conversion failure
    // leaves nothing written.
    const core::Json environments = core::environments_to_json(inspection.metadata.environments);

    // Concatenates each task's required_capabilities array in task order, with no deduplication.
    // For example, tasks with ["gpu"] and ["gpu","net"] give ["gpu","gpu","net"]. Tasks that are
    // not objects, or that lack an array there, add nothing.
    core::Json required = core::Json::array();
    for (const auto& task : tasks) {
        if (!task.is_object()) continue;
        auto it = task.find("required_capabilities");
        if (it == task.end() || !it->is_array()) continue;
        for (const auto& element : *it) required.push_back(element);
    }
    // The file fields hold names relative to the bundle directory, and they match the names
    // written below, so the manifest and the files it names stay in step.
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
    // The seed is the same for every bundle: epoch 0 and three fixed mounts.
    const core::Json vfs_seed{{"epoch", 0},
                              {"large_bytes_embedded", false},
                              {"mounts", core::Json::array({"/vfs/artifacts", "/vfs/sources", "/vfs/blobs"})}};

    // Every file goes in through this handle: the directory opened is the one written.
    const core::OwnedDescriptor opened = open_bundle_directory(bundle_directory);
    // The raw descriptor is borrowed from `opened`, which stays alive until write_bundle returns.
    const int dir = opened.get();
    // Written in sequence; an exception from any file stops the later ones and leaves the files
    // already written in place.
    write_bundle_file(dir, directory, "module.wasm", compiled.module);
    write_bundle_json(dir, directory, "task-descriptors.json", core::Json(tasks));
    write_bundle_json(dir, directory, "entrypoints.json", core::Json(entrypoints));
    write_bundle_json(dir, directory, "environments.json", environments);
    write_bundle_json(dir, directory, "source-provider.json", inspection.source_provider_manifest.to_json());
    write_bundle_json(dir, directory, "vfs-seed.json", vfs_seed);
    write_bundle_json(dir, directory, "debug-metadata.json", inspection.metadata.debug_metadata.to_json());
    // manifest.json is written last, so a failure on any other file stops before the manifest is
    // rewritten.
    write_bundle_json(dir, directory, "manifest.json", manifest);

    // The files list names all eight files with the manifest first, although it was written last.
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

// Cargo's standard error as shown in a failure message: cargo's words, not the client's, so
// a crate or a source line that spells "quota" or "timeout" decides no category; and cargo's
// lines, which the error line keeps.
core::MessageText trimmed_stderr(const core::RunResult& result) {
    // Cargo's bytes pass through lossy_utf8 first, so invalid UTF-8 on stderr still yields a
    // message rather than a failure.
    return core::quoted_block(core::trim_unicode_space(core::lossy_utf8(result.stderr_text)));
}

// Runs cargo with captured output; a start failure becomes `start_failure` with the cause.
core::RunResult run_cargo(std::vector<std::string> args, std::map<std::string, std::string> env,
                          const core::MessageText& start_failure) {
    core::SpawnOptions options;
    options.argv = std::move(args);
    // The program name goes in front of the caller's arguments as argv[0].
    options.argv.insert(options.argv.begin(), "cargo");
    options.env_set = std::move(env);
    // Standard input is null, so cargo cannot stop to wait for terminal input.
    options.stdin_mode = core::StdinMode::Null;
    options.stdout_mode = core::OutputMode::Capture;
    options.stderr_mode = core::OutputMode::Capture;
    // Cargo and its compilers go with the client; an interrupt still reaches them first.
    options.own_process_group = true;
    options.forward_termination_signal = true;
    // Only a failure to start is wrapped in start_failure. A nonzero exit returns normally, and
    // every caller checks status itself.
    return core::with_context(start_failure, [&] { return core::run_process(options); });
}

// Maps an inspection diagnostic category to a CLI error category: "capability" and
// "source_provider" both give capability, "environment" gives environment, and anything else gives
// unknown.
errors::CliErrorCategory blocking_category(const std::string& category) {
    if (category == "capability" || category == "source_provider") return std::string(errors::cli_category::capability);
    if (category == "environment") return std::string(errors::cli_category::environment);
    return std::string(errors::cli_category::unknown);
}

core::Json diagnostics_json(const BundleInspection& inspection) {
    core::Json array = core::Json::array();
    // Includes every pre-schedule diagnostic, including the informational ones that do not block.
    for (const auto& diagnostic : inspection.pre_schedule_diagnostics) array.push_back(diagnostic.to_json());
    return array;
}

}  // namespace

// Example: "sha256:0123456789abcdef0123…" gives "0123456789abcdef". The first 16 characters are
// kept whatever they are, and when fewer than 16 remain the name is "bundle".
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
    // --no-deps limits packages to the workspace members. No extra environment variables are set
    // for this run.
    const auto run = run_cargo({"metadata", "--format-version", "1", "--no-deps", "--manifest-path", manifest}, {},
                               "failed to run cargo metadata for " + core::quoted_part(manifest));
    if (!run.status.success())
        throw core::Error("cargo metadata failed for " + core::quoted_part(manifest) + ": " + trimmed_stderr(run));
    // Stdout is parsed only after a zero exit status.
    return core::parse_json(run.stdout_text);
}

// The package whose manifest is the project's own (paths compared once canonical).
const core::Json& project_package(const core::Json& metadata, const fs::path& manifest_path) {
    // Both sides are canonicalized so that a relative project path, or one reached through links,
    // still matches cargo's absolute manifest_path.
    std::error_code ec;
    const fs::path canonical_manifest = fs::canonical(manifest_path, ec);
    // A project manifest that cannot be canonicalized, such as a missing Cargo.toml, fails with
    // the system's error text alone.
    if (ec) throw core::Error(core::system_error_part(ec.value()));
    if (const core::Json* packages = core::list_member(metadata, "packages")) {
        for (const auto& candidate : *packages) {
            const std::string* path = core::text_member(candidate, "manifest_path");
            if (!path) continue;
            // A package whose manifest_path cannot be canonicalized is skipped rather than failing
            // the lookup; a successful call clears `ec` again.
            const fs::path canonical = fs::canonical(*path, ec);
            if (!ec && canonical == canonical_manifest) return candidate;
        }
    }
    throw core::Error("cargo metadata did not return the requested project package");
}

// The package's first target that builds a cdylib.
const core::Json& cdylib_target(const core::Json& package) {
    // The first target in cargo's order whose crate_types contains "cdylib" wins; any later ones
    // are ignored.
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
    // The release profile is overridden through environment variables for this invocation only:
    // opt-level "z", thin LTO and one codegen unit.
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
    // For example, target "my-task" resolves to
    // <target_directory>/wasm32-unknown-unknown/release/my_task.wasm.
    for (auto& c : file_name) {
        if (c == '-') c = '_';
    }
    return fs::path(*target_directory) / "wasm32-unknown-unknown/release" / (file_name + ".wasm");
}

}  // namespace

CompiledWasm compile_project_wasm(const fs::path& root, const BundleInspection& inspection) {
    const fs::path manifest_path = root / "Cargo.toml";
    const std::string manifest = manifest_path.string();

    // Metadata comes first, so a missing package, cdylib target or name fails before the slower
    // cargo build starts.
    const core::Json metadata = cargo_metadata(manifest);
    const core::Json& package = project_package(metadata, manifest_path);
    const std::string* package_name = core::text_member(package, "name");
    if (!package_name) throw core::Error("cargo package name missing");
    const core::Json& target = cdylib_target(package);
    const std::string* target_name = core::text_member(target, "name");
    if (!target_name) throw core::Error("cargo target name missing");

    cargo_build_wasm(manifest);

    const fs::path module_path = compiled_module_path(metadata, *target_name);
    std::string module =
        core::with_context("compiled Wasm module missing at " + core::quoted_part(module_path.string()),
                           [&] { return core::read_file(module_path); });
    // The section is appended to cargo's output in memory; the file at module_path is not changed.
    module += core::environments_section(inspection.metadata.environments);
    return CompiledWasm{std::move(module), *package_name, *target_name, module_path};
}

core::Json build_report(const BuildInput& args, const fs::path& working_directory) {
    InspectionInput inspect_args;
    inspect_args.project = args.project;
    inspect_args.source_provider = args.source_provider;
    inspect_args.disabled_source_providers = args.disabled_source_providers;
    // Any failure inside the inspection propagates as an exception rather than becoming a blocked
    // report.
    const BundleInspection inspection = bundle_inspection(inspect_args, working_directory);
    // Settled before anything runs: a root that JSON cannot hold fails the command here.
    const core::Json bundle = inspection.to_json();

    // The first error-severity diagnostic decides the machine_error and returns at once; info
    // diagnostics never block.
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
                          {"machine_error", errors::cli_error_summary_for_category(
                                                blocking_category(diagnostic.category), diagnostic.message)}};
    }

    const fs::path& root = inspection.project;
    const CompiledWasm compiled = compile_project_wasm(root, inspection);
    // The digest covers the final bytes, environments section included, so the default directory
    // name changes when the environments do.
    const core::Digest digest = core::Digest::sha256(compiled.module);

    // Both descriptor lists are read from custom sections of the final module. A build with none
    // of either kind is refused before any bundle file is written.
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

    // `.brindlemoor`, `build` and the bundle's own directory are the client's; --output is the user's.
    const BundleDirectory directory =
        args.output ? BundleDirectory(*args.output)
                    : BundleDirectory(root / ".brindlemoor/build" / bundle_directory_name(digest.text()), 3);
    core::Json artifact = write_bundle(directory, compiled, digest, inspection, tasks, entrypoints);

    // content_addressed is true here and false in the blocked report, since only a built module
    // has a digest.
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

}  // namespace brindlemoor::cli::bundle
